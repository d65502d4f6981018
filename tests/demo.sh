#!/usr/bin/env bash
# A short demonstration: starts the agent as its broker would (a listening
# socket on 127.0.0.1 handed over as descriptor 3) against an in-memory H2
# database, runs a client session with qmrcli (create a table, insert rows
# with parameters, select them), and stops the agent.
#   tests/demo.sh [build-dir]     (default: out/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${QMR_BUILD_DIR:-$root/out/release}}" 2>/dev/null && pwd) ||
  { echo "demo: no build directory ${1:-${QMR_BUILD_DIR:-$root/out/release}}; build first" >&2; exit 1; }
agent=$build/agent/jdbcagent_mt
standin=$build/tests/tools/broker_standin
cli=$build/tests/client/qmrcli
for f in "$agent" "$standin" "$cli"; do
  [ -x "$f" ] || { echo "demo: $f is missing; build with: ninja -C $build" >&2; exit 1; }
done
[ -r /usr/share/java/h2.jar ] || { echo "demo: /usr/share/java/h2.jar is missing (apt-get install libh2-java)" >&2; exit 1; }

export CLASSPATH=/usr/share/java/h2.jar
export QMR_JVM_OPTS="-Duser.timezone=UTC -Dfile.encoding=UTF-8"
work=$(mktemp -d /tmp/qmr-demo.XXXXXX)
agent_pid=
stop_agent() {
  if [ -n "$agent_pid" ] && kill -0 "$agent_pid" 2>/dev/null; then
    kill -TERM "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    echo "== agent stopped"
  fi
  agent_pid=
}
trap 'stop_agent; rm -rf "$work"' EXIT

# The stand-in prints "tcp=PORT udp=PORT" and then becomes the agent.
"$standin" --tcp-only -- "$agent" >"$work/ports" 2>"$work/agent.log" &
agent_pid=$!
port=
for _ in $(seq 100); do
  line=$(head -n1 "$work/ports" 2>/dev/null || true)
  if [[ $line =~ ^tcp=([0-9]+) ]]; then port=${BASH_REMATCH[1]}; break; fi
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: the agent did not start" >&2
  cat "$work/agent.log" >&2
  exit 1
fi
echo "== agent (pid $agent_pid) serving program 300272 version 2 on 127.0.0.1:$port"

db="jdbc:h2:mem:demo;DB_CLOSE_DELAY=-1"
sql() { # one client session: the statements given, each with its rows
  "$cli" -H 127.0.0.1 -P "$port" -d org.h2.Driver -U "$db" -u sa "$@"
}

# The rows travel as bound statement parameters.
create="CREATE TABLE fruit (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)"
select="SELECT id, name, qty FROM fruit ORDER BY id"
ins="INSERT INTO fruit (id, name, qty) VALUES (?, ?, ?)"
insert=(-p 1 -p apple -p 12 -e "$ins" -p 2 -p pear -p 7 -e "$ins" -p 3 -p plum -p 30 -e "$ins")
echo "== client session: $create; $ins (three rows, bound parameters); $select"
status=0
if ! sql -e "$create" "${insert[@]}" -e "$select" 2>"$work/cli.err"; then
  status=1
  cat "$work/cli.err" >&2
  echo "demo: the client session failed" >&2
  echo "  agent log:" >&2
  sed 's/^/    /' "$work/agent.log" >&2
fi
stop_agent
exit $status
