#!/usr/bin/env bash
# Clones main afresh and builds and tests it (normal flavour), to prove what landed stands alone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# One check at a time: several at once only slow each other down.
exec 9>/tmp/zeph-check-clean.lock
flock 9
WORK="$(mktemp -d /tmp/clean-check.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
git clone -q "$ROOT" "$WORK/main"
cmake -S "$WORK/main" -B "$WORK/build" -G Ninja >/dev/null
cmake --build "$WORK/build"
(cd "$WORK/build" && xvfb-run -a ctest --output-on-failure -j "$(nproc)" </dev/null)
echo "clean checkout: OK"
