#!/usr/bin/env bash
# A PostgreSQL 15 server for the tests: one cluster per invoking user, on
# 127.0.0.1 only, run by an unprivileged account, with a test database and a
# login whose random password (made at initialisation) sits in a 0600 file.
# A second database of the login logs every statement of its sessions to the
# server log (QMR_PG_LOG_URL, QMR_PG_LOG in the env output), for tests that
# read the SQL the server received.
# start and stop hold one lock, so several test processes may call them at once.
#   pg_server.sh start|stop [--force]|status|env
# QMR_PG_DIR: state directory (default /tmp/qmr-pg-$UID); QMR_PG_BIN: the
# server programs (default /usr/lib/postgresql/15/bin).
# QMR_PG_HOLDER: a process id; start records it and stop releases it, and the
# server stops only when no live holder is left (or with --force).
set -euo pipefail

PG_BIN=${QMR_PG_BIN:-/usr/lib/postgresql/15/bin}
STATE=$(realpath -m "${QMR_PG_DIR:-/tmp/qmr-pg-$(id -u)}")
RUN=$STATE/run            # owned by the server account
DATA=$RUN/data
SOCK=$RUN/sock
LOG=$RUN/server.log
PWFILE=$STATE/password    # owned by the invoking user, 0600
DB=qmrtest
LOG_DB=qmrtest_log        # every statement of its sessions goes to $LOG
DB_USER=qmruser
SERVER_ACCOUNT=qmrtest

die() { echo "pg_server: $*" >&2; exit 1; }
# The server account may not be able to enter the caller's directory.
cd /

# As root the server runs under a dedicated system account; otherwise as the
# invoking user.
if [ "$(id -u)" = 0 ]; then
  OWNER=$SERVER_ACCOUNT
  as_owner() { runuser -u "$OWNER" -- "$@"; }
else
  OWNER=$(id -un)
  as_owner() { "$@"; }
fi

ensure_account() {
  [ "$(id -u)" = 0 ] || return 0
  if ! id -u "$OWNER" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin "$OWNER" 2>/dev/null || id -u "$OWNER" >/dev/null 2>&1 ||
      die "cannot create the system account $OWNER"
  fi
}

# The state directory must be ours and not writable by others (it lives in
# /tmp, where another user could have made it first).
ensure_state_dir() {
  if [ ! -d "$STATE" ]; then
    mkdir -m 0755 "$STATE" 2>/dev/null || [ -d "$STATE" ] || die "cannot create $STATE"
  fi
  [ ! -L "$STATE" ] || die "$STATE is a symbolic link"
  [ "$(stat -c %u "$STATE")" = "$(id -u)" ] || die "$STATE belongs to another user"
  case "$(stat -c %A "$STATE")" in
    ?????w????|????????w?) die "$STATE is writable by others" ;;
  esac
  chmod 0755 "$STATE"
}

lock() {
  exec 9>>"$STATE/lock"
  flock -w 120 9 || die "timed out waiting for the lock on $STATE"
}

running() {
  [ -f "$DATA/postmaster.pid" ] && as_owner "$PG_BIN/pg_ctl" -D "$DATA" status >/dev/null 2>&1
}

port() { cat "$STATE/port" 2>/dev/null; }

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# SQL from standard input, as the cluster's superuser over the private socket.
admin_sql() {
  as_owner "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$SOCK" -p "$1" -d postgres -f - >/dev/null
}

initialise() {
  rm -rf "$RUN" "$STATE/initialised" "$PWFILE"
  install -d -m 0700 -o "$OWNER" "$RUN"
  install -d -m 0700 -o "$OWNER" "$SOCK"
  as_owner "$PG_BIN/initdb" -D "$DATA" --no-locale -E UTF8 --auth-local=peer \
    --auth-host=scram-sha-256 --no-instructions >"$STATE/initdb.log" 2>&1 ||
    { cat "$STATE/initdb.log" >&2; die "initdb failed"; }
  as_owner tee -a "$DATA/postgresql.conf" >/dev/null <<EOF
# test server
listen_addresses = '127.0.0.1'
unix_socket_directories = '$SOCK'
unix_socket_permissions = 0700
password_encryption = 'scram-sha-256'
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
timezone = 'UTC'
max_prepared_transactions = 10
EOF
  # The password is random and only ever passes through files and pipes.
  local pw
  pw=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 32)
  [ ${#pw} -ge 24 ] || die "could not make a password"
  (umask 077 && printf '%s\n' "$pw" >"$PWFILE.tmp") && mv "$PWFILE.tmp" "$PWFILE"
  start_server
  admin_sql "$(port)" <<EOF
CREATE ROLE $DB_USER LOGIN PASSWORD '$pw';
CREATE DATABASE $DB OWNER $DB_USER ENCODING 'UTF8' TEMPLATE template0;
EOF
  pw=
  touch "$STATE/initialised"
}

# The statement-log database, made and set at every start, so that a
# cluster initialised before it existed gets it too.
ensure_log_db() {
  admin_sql "$(port)" <<EOF
SELECT 'CREATE DATABASE $LOG_DB OWNER $DB_USER ENCODING ''UTF8'' TEMPLATE template0'
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = '$LOG_DB') \\gexec
ALTER DATABASE $LOG_DB SET log_statement = 'all';
EOF
}

start_server() {
  local p attempt
  p=$(port || true)
  # The server must not inherit the lock's descriptor, or it would hold the
  # lock for its whole life.
  for attempt in 1 2 3 4 5; do
    if [ -z "$p" ] || ss -Htln "sport = :$p" | grep -q .; then p=$(free_port); fi
    if as_owner "$PG_BIN/pg_ctl" -D "$DATA" -l "$LOG" -o "-p $p -c max_prepared_transactions=10" -w -t 60 start >/dev/null 2>&1 9>&-; then
      echo "$p" >"$STATE/port"
      return 0
    fi
    p=  # most likely the port was taken meanwhile: try another one
  done
  tail -20 "$LOG" >&2 || true
  die "the server did not start"
}

add_holder() {
  [ -n "${QMR_PG_HOLDER:-}" ] || return 0
  mkdir -p "$STATE/holders"
  touch "$STATE/holders/$QMR_PG_HOLDER"
}

# Drops the given holder and holders whose process is gone; 0 when none is left.
release_holders() {
  [ -d "$STATE/holders" ] || return 0
  [ -z "${QMR_PG_HOLDER:-}" ] || rm -f "$STATE/holders/$QMR_PG_HOLDER"
  local h left=0
  for h in "$STATE/holders"/*; do
    [ -e "$h" ] || continue
    if kill -0 "$(basename "$h")" 2>/dev/null; then left=1; else rm -f "$h"; fi
  done
  return $left
}

cmd_start() {
  [ -x "$PG_BIN/initdb" ] || die "PostgreSQL 15 is not installed ($PG_BIN)"
  ensure_account
  ensure_state_dir
  lock
  if [ ! -f "$STATE/initialised" ] || [ ! -f "$PWFILE" ] || [ ! -f "$DATA/PG_VERSION" ]; then
    running && as_owner "$PG_BIN/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null 2>&1 || true
    initialise
  elif ! running; then
    start_server
  fi
  ensure_log_db || die "cannot make the database $LOG_DB"
  add_holder
  echo "pg_server: running on 127.0.0.1:$(port)" >&2
}

cmd_stop() {
  [ -d "$STATE" ] || return 0
  ensure_state_dir
  lock
  if [ "${1:-}" != --force ] && ! release_holders; then
    echo "pg_server: still in use; not stopped" >&2
    return 0
  fi
  rm -rf "$STATE/holders"
  if running; then
    as_owner "$PG_BIN/pg_ctl" -D "$DATA" -m fast -w -t 60 stop >/dev/null ||
      as_owner "$PG_BIN/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null
  fi
  echo "pg_server: stopped" >&2
}

cmd_status() {
  if [ -d "$STATE" ] && running; then
    echo "running on 127.0.0.1:$(port)"
  else
    echo "stopped"
    return 3
  fi
}

cmd_env() {
  [ -d "$STATE" ] && running && [ -f "$PWFILE" ] || die "the server is not running"
  local p
  p=$(port)
  echo "export QMR_PG_PORT=$p"
  echo "export QMR_PG_URL=jdbc:postgresql://127.0.0.1:$p/$DB"
  echo "export QMR_PG_USER=$DB_USER"
  echo "export QMR_PG_PASSWORD_FILE=$PWFILE"
  echo "export QMR_PG_LOG_URL=jdbc:postgresql://127.0.0.1:$p/$LOG_DB"
  echo "export QMR_PG_LOG=$LOG"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop "${2:-}" ;;
  status) cmd_status ;;
  env) cmd_env ;;
  *) echo "usage: $0 start|stop [--force]|status|env" >&2; exit 2 ;;
esac
