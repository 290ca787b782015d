#!/usr/bin/env bash
# Sets everything up, builds, and runs the updater's main job on a demo package.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" release
if [ ! -x "$ROOT/build/update" ]; then
  echo "Built. The updater program itself is not there yet, so there is no update to run."
  exit 0
fi
