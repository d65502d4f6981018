#!/usr/bin/env bash
# Runs the JDBC end-to-end suites (ctest label "jnicheck") with the VM
# checking every JNI call (-Xcheck:jni added to the agents' VM options) and
# fails when the suites fail or when any agent printed a JNI warning or error.
#   run_xcheck_jni.sh BUILD_DIR [extra ctest args...]
# The agents' standard error files are kept in BUILD_DIR/xcheck_jni_logs.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [ctest args...]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
shift
logs=$build/xcheck_jni_logs
rm -rf "$logs"
mkdir -p "$logs"
export QMR_E2E_CHECK_JNI=1
export QMR_E2E_KEEP_STDERR=$logs
ctest --test-dir "$build" --output-on-failure -L jnicheck "$@"
status=$?
count=$(find "$logs" -type f | wc -l)
echo "run_xcheck_jni: $count agent stderr file(s) in $logs"
if [ "$count" = 0 ]; then
  echo "run_xcheck_jni: no agent ran; nothing was checked" >&2
  status=1
fi
if grep -H -n -E 'WARNING in native method|FATAL ERROR in native method' "$logs"/* 2>/dev/null; then
  echo "run_xcheck_jni: the VM reported JNI misuse (lines above)" >&2
  status=1
fi
exit $status
