#!/usr/bin/env bash
# The whole test suite: installs what it needs, then builds and runs the
# tests in a plain build, under ASan+UBSan, the threaded tests under TSan,
# and the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tests/install_deps.sh
jobs=$(nproc)
fuzz_seconds=${QMR_FUZZ_SECONDS:-60}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  ninja -C "$dir" -j "$jobs"
}

mkdir -p out
status=0
build out/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
build out/asan -DCMAKE_BUILD_TYPE=Debug -DQMR_SANITIZE=address
build out/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_SANITIZE=thread

echo "== plain build"
# A PostgreSQL 15 server on loopback serves the tests that need one.
(cd out/release && bash "$root/tests/pg/with_pg.sh" ctest -j "$jobs" --output-on-failure) || status=1
echo "== end-to-end JDBC suites under the VM's JNI checking"
bash tests/pg/with_pg.sh bash tests/e2e/run_xcheck_jni.sh out/release -j "$jobs" || status=1
echo "== demo session"
bash tests/demo.sh out/release || status=1
echo "== ASan+UBSan"
# The hosted Java VM uses SIGSEGV itself and keeps memory for the life of
# the process: sanitizers leave its signals alone and skip its allocations.
(cd out/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_segv=0:allow_user_segv_handler=1 \
   LSAN_OPTIONS=suppressions=$root/tests/fixtures/jvm.lsan.supp \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   bash "$root/tests/pg/with_pg.sh" ctest -j "$jobs" --output-on-failure) || status=1
echo "== TSan (threaded tests)"
(cd out/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:handle_segv=0:suppressions=$root/tests/fixtures/jvm.tsan.supp \
   ctest -j "$jobs" --output-on-failure -R 'Concurren|Thread|Semaphore') || status=1

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ build out/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMR_FUZZ=ON
# The fuzz targets run side by side, a few at a time.
fuzz_one() { # binary
  local f=$1 name corpus
  name=$(basename "$f")
  corpus="fuzz/corpus/${name#fuzz_}"
  mkdir -p "out/fuzz-work/$name"
  if "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 \
        "out/fuzz-work/$name" $( [ -d "$corpus" ] && echo "$corpus" ) >"out/fuzz-work/$name.log" 2>&1; then
    echo "$name: ok"
  else
    echo "$name: FAILED"; tail -40 "out/fuzz-work/$name.log"; return 1
  fi
}
pids=()
for f in out/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  fuzz_one "$f" & pids+=($!)
  if ((${#pids[@]} >= (jobs > 1 ? jobs / 2 : 1))); then
    wait "${pids[0]}" || status=1; pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
