#!/usr/bin/env bash
# Sets everything up, builds the normal and the sanitizer flavour, and runs the whole suite in both.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
# Room on the disk is the first thing to look at when a test fails for want of it.
df -h "$ROOT" /tmp | sed 's/^/disk: /'
"$ROOT/scripts/build.sh" release
"$ROOT/scripts/build.sh" asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
JOBS="$(nproc)"
for dir in build build-asan; do
  echo "== tests in $dir"
  (cd "$ROOT/$dir" && xvfb-run -a ctest --output-on-failure -j "$JOBS" </dev/null)
done
if [ -x "$ROOT/fuzz/build.sh" ]; then
  "$ROOT/fuzz/build.sh" --smoke
fi
echo "All tests passed."
