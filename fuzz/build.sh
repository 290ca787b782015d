#!/usr/bin/env bash
# Builds every fuzz target (fuzz/fuzz_*.cpp) with clang, libFuzzer, ASan and UBSan into
# fuzz/build/.
#   fuzz/build.sh               build only
#   fuzz/build.sh --smoke       build, then run each target for a short time (FUZZ_SMOKE_SECONDS,
#                               default 20); fails on any finding, a unit that takes over 5 s
#                               included
#   fuzz/build.sh --run SECONDS build, then run all targets in parallel for SECONDS each,
#                               logs in fuzz/build/logs/
# Seeds come from fuzz/corpus/<target>/ (read only); what a run finds goes to a scratch
# folder, so the committed corpus stays small. Crash inputs land in fuzz/build/artifacts/.
# The targets that extract do it in a private folder in /dev/shm where that is a tmpfs (else in
# /tmp), which the target removes when it ends normally. JOBS, when set, is the number of
# compile jobs.
set -euo pipefail
FUZZ="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$FUZZ/build"
MODE="${1:-}"
SECONDS_EACH="${FUZZ_SMOKE_SECONDS:-20}"
# The longest a unit may take before it counts as a finding. Every unit of a short run takes well
# under a second, also on a busy machine, so a slow one (a check that grows too fast with its
# input) fails the smoke; long runs meet bigger inputs and allow more.
UNIT_SECONDS=5
if [ "$MODE" = "--run" ]; then
  SECONDS_EACH="${2:?--run needs a number of seconds}"
  UNIT_SECONDS=20
fi

cmake -S "$FUZZ" -B "$BUILD" -G Ninja \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPH_WERROR=ON >/dev/null
cmake --build "$BUILD" ${JOBS:+-j "$JOBS"}

[ -z "$MODE" ] && exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$BUILD/artifacts" "$BUILD/logs"
SCRATCH="$(mktemp -d /tmp/zeph-fuzz-corpus.XXXXXX)"
trap 'rm -rf "$SCRATCH"' EXIT

run_target() {   # name seconds
  local name="$1" secs="$2" seeds="$FUZZ/corpus/$1"
  mkdir -p "$SCRATCH/$name"
  local dirs=("$SCRATCH/$name")
  [ -d "$seeds" ] && dirs+=("$seeds")
  "$BUILD/$name" -max_total_time="$secs" -timeout="$UNIT_SECONDS" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$name-" "${dirs[@]}" </dev/null
}

targets=()
for src in "$FUZZ"/fuzz_*.cpp; do
  targets+=("$(basename "$src" .cpp)")
done

failed=()
if [ "$MODE" = "--smoke" ]; then
  for name in "${targets[@]}"; do
    echo "== fuzz smoke: $name (${SECONDS_EACH}s)"
    if ! run_target "$name" "$SECONDS_EACH" >"$BUILD/logs/$name.smoke.log" 2>&1; then
      tail -n 60 "$BUILD/logs/$name.smoke.log"
      failed+=("$name")
    else
      grep -E '^stat::number_of_executed_units' "$BUILD/logs/$name.smoke.log" || true
    fi
  done
elif [ "$MODE" = "--run" ]; then
  pids=()
  for name in "${targets[@]}"; do
    run_target "$name" "$SECONDS_EACH" >"$BUILD/logs/$name.log" 2>&1 &
    pids+=("$!")
  done
  for i in "${!targets[@]}"; do
    wait "${pids[$i]}" || failed+=("${targets[$i]}")
  done
  for name in "${targets[@]}"; do
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$BUILD/logs/$name.log" || echo 'no stats')"
  done
else
  echo "unknown option: $MODE" >&2
  exit 2
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in $BUILD/artifacts/)" >&2
  exit 1
fi
echo "fuzz: no findings"
