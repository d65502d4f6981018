#!/usr/bin/env bash
# The agent started the standard way on a Debian host: systemd's socket
# activation hands it a listening socket as descriptor 3 (here through
# systemd-socket-activate, which the service units of
# docs/running-as-a-service.md mirror). A client session then creates a
# table in H2, inserts a row with a bound parameter and reads it back.
#   socket_activation.sh build-dir
set -euo pipefail
build=$1
agent=$build/agent/jdbcagent_mt
cli=$build/tests/client/qmrcli
activate=$(command -v systemd-socket-activate) ||
  { echo "socket_activation: systemd-socket-activate is missing (apt-get install systemd)" >&2; exit 1; }
work=$(mktemp -d /tmp/qmr-sockact.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export CLASSPATH=/usr/share/java/h2.jar
export QMR_JVM_OPTS="-Duser.timezone=UTC"
# systemd-socket-activate passes on only the variables named with -E.
port=
for _ in $(seq 20); do
  try=$((20000 + RANDOM % 40000))
  "$activate" -l "127.0.0.1:$try" -E CLASSPATH -E QMR_JVM_OPTS \
    "$agent" +internal tcp=3 +loglevel 7 +logfile "$work/agent.log" 2>"$work/activate.err" &
  pid=$!
  for _ in $(seq 50); do
    grep -q "^Listening on 127.0.0.1:$try as 3" "$work/activate.err" 2>/dev/null && { port=$try; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] && break
  kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=
done
[ -n "$port" ] || { echo "socket_activation: no free port" >&2; cat "$work/activate.err" >&2; exit 1; }

out=$("$cli" -H 127.0.0.1 -P "$port" -d org.h2.Driver -U "jdbc:h2:mem:sockact" -u sa \
        -e "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))" \
        -p 7 -p seven -e "INSERT INTO t (id, name) VALUES (?, ?)" \
        -e "SELECT id, name FROM t") || {
  echo "socket_activation: client session failed:" >&2; echo "$out" >&2
  cat "$work/activate.err" "$work/agent.log" >&2 2>/dev/null || true; exit 1; }
echo "$out"
grep -q 'seven' <<<"$out" || { echo "socket_activation: the row did not come back" >&2; exit 1; }
grep -q 'server starting' "$work/agent.log" ||
  { echo "socket_activation: the log file named in the unit has no start line" >&2; exit 1; }
echo "socket_activation: ok"
