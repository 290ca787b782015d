#!/usr/bin/env bash
# AES entries side by side with 7z in one run: the stored and the deflated AES-256 corpus, the
# time of each stage of the stored entry (instructions and portable code), and key derivations
# per second against libcrypto. Prints Markdown for docs/BENCHMARKS.md.
#   bench/compare_aes.sh [--runs N] [--before DRIVER | --before-commit REV]
# --before adds a second driver (for instance one built from an older commit) to the runs;
# --before-commit builds that driver from the given commit first (in a folder under /tmp).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUNS=10
BEFORE=""
BEFORE_COMMIT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift ;;
    --before) BEFORE="$2"; shift ;;
    --before-commit) BEFORE_COMMIT="$2"; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
"$ROOT/scripts/build.sh" release >/dev/null
BUILD="$ROOT/build"
CORPORA="${BENCH_CORPORA:-$ROOT/build/bench-corpora}"
python3 "$ROOT/bench/make_corpora.py" "$CORPORA" >&2
OUT="$(mktemp -d /tmp/zeph-bench-aes.XXXXXX)"
trap 'rm -rf "$OUT"' EXIT
if [ -n "$BEFORE_COMMIT" ]; then
  mkdir -p "$OUT/before"
  git -C "$ROOT" archive "$BEFORE_COMMIT" | tar -x -C "$OUT/before"
  cmake -S "$OUT/before" -B "$OUT/before/build" -G Ninja -DZEPH_TESTS=OFF >/dev/null
  cmake --build "$OUT/before/build" --target tool_zephunzip >/dev/null
  BEFORE="$OUT/before/build/tool_zephunzip"
fi

load() { cut -d' ' -f1-3 /proc/loadavg; }

side_by_side() {  # title, archive
  local title="$1" archive="$2"
  local args=(-n zephunzip "$BUILD/tool_zephunzip --password bench $archive $OUT/x")
  [ -n "$BEFORE" ] && args+=(-n "zephunzip before" "$BEFORE --password bench $archive $OUT/x")
  args+=(-n 7z "7z x -y -pbench -o$OUT/x $archive")
  hyperfine --warmup 2 --runs "$RUNS" --prepare "rm -rf $OUT/x; mkdir -p $OUT/x" \
    --export-json "$OUT/run.json" "${args[@]}" >/dev/null
  python3 - "$title" "$OUT/run.json" <<'EOF'
import json, statistics, sys
title, path = sys.argv[1], sys.argv[2]
results = json.load(open(path))["results"]
ref = next(r for r in results if r["command"] == "7z")
print("\n### %s\n\n| tool | median | mean ± sd | user | system | ratio to 7z (median) |\n|---|---|---|---|---|---|" % title)
for r in results:
    print("| %s | %.3f s | %.3f ± %.3f s | %.3f s | %.3f s | %.2f |" % (
        r["command"], r["median"], r["mean"], r["stddev"] or 0, r["user"], r["system"], r["median"] / ref["median"]))
EOF
}

echo "Load average (1, 5, 15 min) at the start: $(load); $(nproc) processors; $(date -u +%Y-%m-%dT%H:%MZ); \`uptime\`: $(uptime)."
side_by_side "Stored AES-256, 128 MiB (4-aes256-stored.zip)" "$CORPORA/4-aes256-stored.zip"
side_by_side "Deflated AES-256 (4-aes256.zip)" "$CORPORA/4-aes256.zip"

echo
echo "### Stages of the stored entry"
echo
mkdir -p "$OUT/x"
# In the reader's blocks for such an entry (256 KiB), and in the blocks of other entries.
"$BUILD/tool_aes_stages" --runs "$RUNS" --block 262144 "$CORPORA/4-aes256-stored.zip" bench "$OUT/x"
echo
"$BUILD/tool_aes_stages" --runs "$RUNS" --block 32768 "$CORPORA/4-aes256-stored.zip" bench "$OUT/x"
echo
"$BUILD/tool_aes_stages" --portable --runs 3 --block 262144 "$CORPORA/4-aes256-stored.zip" bench "$OUT/x"

echo
echo "### Key derivations (PBKDF2-HMAC-SHA1, 1000 iterations, with the cipher and HMAC keyed)"
echo
"$BUILD/bench_aes" --benchmark_filter='KeyDerivation' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null >"$OUT/kdf.json"
python3 - "$OUT/kdf.json" <<'EOF'
import json, sys
rows = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"]
print("| benchmark | code | derivations/s (median of 5) |\n|---|---|---|")
for b in rows:
    print("| %s | %s | %.0f |" % (b["run_name"], b.get("label", "libcrypto") or "libcrypto", b["derivations/s"]))
EOF
echo
echo "Load average at the end: $(load)."
