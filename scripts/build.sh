#!/usr/bin/env bash
# Configures and builds one flavour, with warnings as errors: "release" (default) into build/,
# "asan" into build-asan/, "optimized" (the Release build type a user gets with
# -DCMAKE_BUILD_TYPE=Release) into build-optimized/. JOBS, when set, is the number of compile jobs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FLAVOUR="${1:-release}"
case "$FLAVOUR" in
  release) DIR="$ROOT/build"; EXTRA=() ;;
  asan) DIR="$ROOT/build-asan"; EXTRA=(-DZEPH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  optimized) DIR="$ROOT/build-optimized"; EXTRA=(-DCMAKE_BUILD_TYPE=Release) ;;
  *) echo "unknown flavour: $FLAVOUR" >&2; exit 2 ;;
esac
cmake -S "$ROOT" -B "$DIR" -G Ninja -DZEPH_WERROR=ON "${EXTRA[@]}" >/dev/null
cmake --build "$DIR" ${JOBS:+-j "$JOBS"}
