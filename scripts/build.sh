#!/usr/bin/env bash
# Configures and builds one flavour: "release" (default) into build/, "asan" into build-asan/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FLAVOUR="${1:-release}"
case "$FLAVOUR" in
  release) DIR="$ROOT/build"; EXTRA=() ;;
  asan) DIR="$ROOT/build-asan"; EXTRA=(-DZEPH_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1") ;;
  *) echo "unknown flavour: $FLAVOUR" >&2; exit 2 ;;
esac
cmake -S "$ROOT" -B "$DIR" -G Ninja "${EXTRA[@]}" >/dev/null
cmake --build "$DIR"
