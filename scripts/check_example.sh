#!/usr/bin/env bash
# Builds the README's example (examples/list_and_extract), a program outside the tree, both ways
# a project takes the reader in, and runs each: against `cmake --install BUILD --prefix DIR`
# (find_package(ZephUnZip)) and against the checkout (add_subdirectory, which must bring neither
# the updater nor the tests). Each lists an archive and extracts one entry of it. Also checks
# that the install put the updater at DIR/bin/update. Everything goes to a folder in /tmp.
# Usage: check_example.sh [BUILD]   (default: build/, already built). JOBS: compile jobs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
WORK="$(mktemp -d /tmp/zeph-example.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "example: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" || { cat "$WORK/install.log"; fail "the install failed"; }
[ -x "$WORK/prefix/bin/update" ] || fail "the install put no updater at bin/update"
cmp -s "$BUILD/update" "$WORK/prefix/bin/update" || fail "bin/update is not the built updater"

mkdir -p "$WORK/files/docs" "$WORK/files/sounds"
echo "Vorimba 2.0: what is new" >"$WORK/files/docs/readme.txt"
seq 1 20000 >"$WORK/files/sounds/numbers.txt"
(cd "$WORK/files" && zip -q -r "$WORK/test.zip" docs sounds)

# Builds the example into $1 with the further CMake arguments, lists the archive, extracts one
# entry and compares it.
build_and_run() {
  local label="$1" dir="$WORK/$1" out="$WORK/out-$1"
  shift
  cmake -S "$ROOT/examples/list_and_extract" -B "$dir" -G Ninja "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror" "$@" \
    >"$dir.log" 2>&1 || { cat "$dir.log"; fail "$label: the configure step failed"; }
  cmake --build "$dir" ${JOBS:+-j "$JOBS"} >>"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; fail "$label: the build failed"; }
  "$dir/list_and_extract" "$WORK/test.zip" >"$dir.list" || fail "$label: the listing failed"
  # The catalogue's names, with the backslash as their separator.
  grep -qF ' docs\readme.txt' "$dir.list" && grep -qF ' sounds\numbers.txt' "$dir.list" ||
    { cat "$dir.list"; fail "$label: the listing misses an entry"; }
  mkdir "$out"
  "$dir/list_and_extract" "$WORK/test.zip" 'sounds\numbers.txt' "$out" >"$dir.run" ||
    { cat "$dir.run"; fail "$label: the extraction failed"; }
  cmp -s "$WORK/files/sounds/numbers.txt" "$out/sounds/numbers.txt" || fail "$label: the extracted entry differs"
  [ ! -e "$out/docs" ] || fail "$label: more than the one entry was extracted"
  grep -q '^written ' "$dir.run" && grep -q '^100%$' "$dir.run" && grep -qx 'extracted: 1' "$dir.run" ||
    { cat "$dir.run"; fail "$label: the events did not come"; }
  echo "example, $label: built, listed $(grep -c . "$dir.list") entries, extracted one"
}
build_and_run from-install "-DCMAKE_PREFIX_PATH=$WORK/prefix"
build_and_run from-checkout "-DZEPHUNZIP_SOURCE_DIR=$ROOT" -DZEPH_WERROR=ON
# Taken in by add_subdirectory, the checkout builds the reader alone.
if cmake --build "$WORK/from-checkout" --target help | grep -Eq '^(update|zephupdater|zephtestsupport|bench_|tool_)'; then
  fail "from-checkout: the checkout's updater, tests or benchmarks were taken in"
fi
