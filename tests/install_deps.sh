#!/usr/bin/env bash
# Installs every package the build, the agent and the test suite need
# (Debian 12). Safe to run again; skips apt when everything is present.
set -euo pipefail
pkgs=(build-essential cmake ninja-build clang libclang-rt-14-dev libgtest-dev libssl-dev openssl
      gettext flex bison default-jdk-headless openjdk-17-jdk-headless
      libh2-java libhsqldb-java libderby-java libpostgresql-jdbc-java postgresql-15
      rpcbind libtirpc-dev tshark python3 procps iproute2 systemd)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections || true
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
