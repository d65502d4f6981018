#!/usr/bin/env bash
# Runs a command with the test PostgreSQL server up and its settings
# (QMR_PG_PORT, QMR_PG_URL, QMR_PG_USER, QMR_PG_PASSWORD_FILE, QMR_PG_LOG_URL,
# QMR_PG_LOG) in the environment, and releases the server when the command
# ends, however it ends. The server stops once no other caller holds it.
# Exit status: the command's; when the server cannot start, the command
# still runs (its PostgreSQL tests skip) and the status is nonzero.
#   with_pg.sh command [args...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
pg=$(cd "$(dirname "$0")" && pwd)/pg_server.sh
trap 'QMR_PG_HOLDER=$$ bash "$pg" stop || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
pg_ok=1
if QMR_PG_HOLDER=$$ bash "$pg" start; then
  eval "$(bash "$pg" env)"
else
  pg_ok=0
  echo "with_pg: the PostgreSQL test server did not start; running without it" >&2
fi
set +e
"$@"
status=$?
set -e
if [ $status = 0 ] && [ $pg_ok = 0 ]; then status=1; fi
exit $status
