#!/usr/bin/env bash
# Sets everything up, builds the normal, the sanitizer and the Release flavour, and runs the whole
# suite in the first two.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
# Room on the disk is the first thing to look at when a test fails for want of it.
df -h "$ROOT" /tmp | sed 's/^/disk: /'
"$ROOT/scripts/build.sh" release
"$ROOT/scripts/build.sh" asan
# The Release build type is built too (not run): its optimiser sees warnings the others do not.
"$ROOT/scripts/build.sh" optimized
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
