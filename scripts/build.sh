#!/usr/bin/env bash
# Configures and builds one flavour, with warnings as errors: "release" (default) into build/,
# "asan" into build-asan/, "optimized" (the Release build type a user gets with
# -DCMAKE_BUILD_TYPE=Release) into build-optimized/. JOBS, when set, is the number of compile jobs.
# Deflated entries decode with ISA-L in release and optimized (its library loaded at run time),
# with zlib alone in asan; the one line of CMake's output shown names the flavour's inflater.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FLAVOUR="${1:-release}"
case "$FLAVOUR" in
  release) DIR="$ROOT/build"; EXTRA=(-DZEPH_INFLATE_ENGINE=isal) ;;
  asan) DIR="$ROOT/build-asan"; EXTRA=(-DZEPH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DZEPH_INFLATE_ENGINE=zlib) ;;
  optimized) DIR="$ROOT/build-optimized"; EXTRA=(-DCMAKE_BUILD_TYPE=Release -DZEPH_INFLATE_ENGINE=isal) ;;
  *) echo "unknown flavour: $FLAVOUR" >&2; exit 2 ;;
esac
# Of CMake's own lines only the one that names the inflater is shown, with the flavour.
cmake -S "$ROOT" -B "$DIR" -G Ninja -DZEPH_WERROR=ON "${EXTRA[@]}" |
  sed -n "s/^-- \(Inflate engine: .*\)/$FLAVOUR: \1/p"
cmake --build "$DIR" ${JOBS:+-j "$JOBS"}
