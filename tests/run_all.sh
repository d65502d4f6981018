#!/usr/bin/env bash
# The whole test suite: installs what it needs, then builds and runs the
# tests in a plain build (the end-to-end JDBC suites under the VM's JNI
# checking), under ASan+UBSan, the threaded tests under TSan, and the fuzz
# targets for a bounded time. Each pass builds only what it runs.
#   QMR_FUZZ_WALL_SECONDS  wall time of the whole fuzz pass (default 120);
#                          the targets share it, as many at once as cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tests/install_deps.sh
jobs=$(nproc)
# The suites spend part of their time waiting (statement timeouts, stalled
# clients, a stopping agent), and links wait on the disk: one job beyond the
# cores keeps them busy. The tests that bound time leave room for a machine
# that is busier than this.
busy_jobs=$((jobs + 1))
fuzz_wall=${QMR_FUZZ_WALL_SECONDS:-120}

# Each test program that hosts a VM starts its own: the client compiler
# alone and the serial collector cut the CPU time of those short-lived VMs by
# about 40 % and change nothing they are tested for.
export JAVA_TOOL_OPTIONS="-XX:TieredStopAtLevel=1 -XX:+UseSerialGC"

start=$SECONDS
timings=()
phase_start=$SECONDS
phase_name=
phase() { # name: ends the running phase and starts the next
  if [ -n "$phase_name" ]; then timings+=("$(printf '%5ds  %s' $((SECONDS - phase_start)) "$phase_name")"); fi
  phase_name=$1
  phase_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
}

mkdir -p out
rm -f out/*.log

# The run has a PostgreSQL test server of its own, made fresh: nothing left
# on the machine by an earlier run (tables, prepared transactions, a server
# still up) can change what this run sees.
export QMR_PG_DIR
QMR_PG_DIR=$(mktemp -u /tmp/qmr-pg-run.XXXXXX)
cleanup_pg() {
  bash "$root/tests/pg/pg_server.sh" stop --force >/dev/null 2>&1 || true
  rm -rf "$QMR_PG_DIR"
}
trap cleanup_pg EXIT
status=0
failed=()
failed_pass() { # records that the running pass failed
  status=1
  failed+=("$phase_name")
}
# A pass's output is also kept in out/<pass>.log, from which the summary at
# the end repeats the failed tests: CI may show only the last lines.
logged() { # log name, command...
  local log=$root/out/$1.log; shift
  "$@" 2>&1 | tee "$log"
}

phase "plain build"
configure out/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_TEST_DEBUG_INFO=OFF
ninja -C out/release -j "$busy_jobs"

phase "plain tests"
# A PostgreSQL 15 server on loopback serves the tests that need one. The
# end-to-end JDBC suites (label jnicheck) run in the next pass instead.
(cd out/release && logged plain-tests bash "$root/tests/pg/with_pg.sh" ctest -j "$busy_jobs" --output-on-failure -LE jnicheck) || failed_pass

phase "end-to-end JDBC suites under the VM's JNI checking"
logged jnicheck-tests bash tests/pg/with_pg.sh bash tests/e2e/run_xcheck_jni.sh out/release -j "$busy_jobs" || failed_pass

phase "demo session"
logged demo bash tests/demo.sh out/release || failed_pass

phase "ASan+UBSan build"
configure out/asan -DCMAKE_BUILD_TYPE=Debug -DQMR_SANITIZE=address -DQMR_BUILD_BENCH=OFF -DQMR_TEST_DEBUG_INFO=OFF
ninja -C out/asan -j "$busy_jobs"

phase "ASan+UBSan tests"
# The hosted Java VM uses SIGSEGV itself and keeps memory for the life of
# the process: sanitizers leave its signals alone and skip its allocations.
# The end-to-end JDBC suites add no memory checking here that the bridge's
# in-process suites and the agent's wire suites do not already give.
(cd out/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_segv=0:allow_user_segv_handler=1 \
   LSAN_OPTIONS=suppressions=$root/tests/fixtures/jvm.lsan.supp \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   logged asan-tests bash "$root/tests/pg/with_pg.sh" ctest -j "$busy_jobs" --output-on-failure -LE jnicheck) || failed_pass

phase "TSan build (threaded tests only)"
configure out/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_SANITIZE=thread -DQMR_BUILD_BENCH=OFF -DQMR_TEST_DEBUG_INFO=OFF
ninja -C out/tsan -j "$busy_jobs" tsan_tests

phase "TSan tests"
(cd out/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:handle_segv=0:suppressions=$root/tests/fixtures/jvm.tsan.supp \
   logged tsan-tests ctest -j "$jobs" --output-on-failure -L tsan) || failed_pass

phase "fuzz build"
CC=clang CXX=clang++ configure out/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_FUZZ=ON
ninja -C out/fuzz -j "$busy_jobs" fuzz_targets

targets=()
for f in out/fuzz/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$f"); done
((${#targets[@]})) || { echo "no fuzz targets were built"; exit 1; }
# The targets share the wall-time budget, as many at once as there are cores.
waves=$(( (${#targets[@]} + jobs - 1) / jobs ))
fuzz_seconds=$(( fuzz_wall / waves ))
((fuzz_seconds >= 10)) || fuzz_seconds=10
((fuzz_seconds <= 300)) || fuzz_seconds=300
phase "fuzz targets (${#targets[@]} targets, ${fuzz_seconds}s each, $jobs at once)"
fuzz_one() { # binary
  local f=$1 name corpus
  name=$(basename "$f")
  corpus="fuzz/corpus/${name#fuzz_}"
  mkdir -p "out/fuzz-work/$name"
  if "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
        "out/fuzz-work/$name" $( [ -d "$corpus" ] && echo "$corpus" ) >"out/fuzz-work/$name.log" 2>&1; then
    echo "$name: ok ($(grep -oE '^Done [0-9]+ runs' "out/fuzz-work/$name.log" | tail -1 | grep -oE '[0-9]+') runs)"
  else
    echo "$name: FAILED" | tee -a out/fuzz.log; tail -40 "out/fuzz-work/$name.log"; return 1
  fi
}
pids=()
for f in "${targets[@]}"; do
  fuzz_one "$f" & pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || failed_pass; pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed_pass; done
phase ""

echo "== time per pass ($jobs cores)"
printf '%s\n' "${timings[@]}"
printf '%5ds  total\n' $((SECONDS - start))
if ((status)); then
  echo "== failed passes"
  printf '  %s\n' "${failed[@]}" | sort -u
  echo "== failed tests and checks (from out/*.log)"
  grep -h -E '^\[  FAILED  \] [A-Za-z]|\*\*\*(Failed|Timeout|Exception)|Failed  *[0-9.]+ sec|: FAILED$|run_xcheck_jni: the VM|^demo: ' \
    out/*.log 2>/dev/null | sort -u | head -100 || true
fi
exit $status
