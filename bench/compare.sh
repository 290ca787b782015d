#!/usr/bin/env bash
# Times this project's extraction driver against the usual extractors on the same archives and
# writes docs/BENCHMARKS.md. usage: bench/compare.sh [--small] [--runs N] [--only REGEX]
# --only runs just the archives whose names match and writes the report to build/ instead.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SMALL=""
RUNS=5
ONLY=""
while [ $# -gt 0 ]; do
  case "$1" in
    --small) SMALL="--small" ;;
    --runs) RUNS="$2"; shift ;;
    --only) ONLY="$2"; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" release >/dev/null
DRIVER="$ROOT/build/tool_zephunzip"
# The same driver with zlib's inflater alone, timed beside it on every corpus.
cmake -S "$ROOT" -B "$ROOT/build-zlib" -G Ninja -DZEPH_WERROR=ON -DZEPH_TESTS=OFF -DZEPH_INFLATE_ENGINE=zlib >/dev/null
cmake --build "$ROOT/build-zlib" --target tool_zephunzip ${JOBS:+-j "$JOBS"} >/dev/null
DRIVER_ZLIB="$ROOT/build-zlib/tool_zephunzip"
CORPORA="${BENCH_CORPORA:-$ROOT/build/bench-corpora${SMALL:+-small}}"
python3 "$ROOT/bench/make_corpora.py" "$CORPORA" $SMALL ${ONLY:+--only "$ONLY"}
OUT="$(mktemp -d /tmp/zeph-bench-out.XXXXXX)"
RESULTS="$(mktemp -d /tmp/zeph-bench-results.XXXXXX)"
trap 'rm -rf "$OUT"' EXIT

run() {  # name, archive, password, extra driver args, peers...
  local name="$1" archive="$2" password="$3" driver_args="$4"
  shift 4
  [[ "$name" =~ $ONLY ]] || return 0
  local cmds=() names=()
  local pw_driver="" pw_unzip="" pw_bsdtar="" pw_7z=""
  if [ -n "$password" ]; then
    pw_driver="--password $password"; pw_unzip="-P $password"
    pw_bsdtar="--passphrase $password"; pw_7z="-p$password"
  fi
  names+=("zephunzip"); cmds+=("$DRIVER $driver_args $pw_driver $archive $OUT/x")
  names+=("zephunzip-zlib"); cmds+=("$DRIVER_ZLIB $driver_args $pw_driver $archive $OUT/x")
  for peer in "$@"; do
    case "$peer" in
      unzip) cmds+=("unzip -qq -o $pw_unzip $archive -d $OUT/x") ;;
      bsdtar) cmds+=("bsdtar $pw_bsdtar -xf $archive -C $OUT/x") ;;
      7z) cmds+=("7z x -y $pw_7z -o$OUT/x $archive") ;;
      python) cmds+=("python3 -m zipfile -e $archive $OUT/x") ;;
      unzip-l) cmds+=("unzip -l $archive") ;;
      flush-and-rename) cmds+=("$ROOT/build/tool_flushrename $archive $OUT/x") ;;
    esac
    names+=("$peer")
  done
  local args=()
  for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
  echo "== $name"
  hyperfine --warmup 1 --runs "$RUNS" --prepare "rm -rf $OUT/x; mkdir -p $OUT/x" \
    --export-json "$RESULTS/$name.json" "${args[@]}" >/dev/null
  : >"$RESULTS/$name.mem"
  for i in "${!cmds[@]}"; do
    rm -rf "$OUT/x"; mkdir -p "$OUT/x"
    /usr/bin/time -f "%M" -o "$RESULTS/time.out" ${cmds[$i]} >/dev/null 2>&1 || true
    kb=$(tail -1 "$RESULTS/time.out")
    echo "${names[$i]} $kb" >>"$RESULTS/$name.mem"
  done
}

c() { echo "$CORPORA/$1"; }
run "1-text-deflated" "$(c 1-text-deflated.zip)" "" "" unzip bsdtar 7z python
run "2-many-files" "$(c 2-many-files.zip)" "" "" unzip bsdtar 7z python
run "3-random-stored" "$(c 3-random-stored.zip)" "" "" unzip bsdtar 7z python
run "4-aes256" "$(c 4-aes256.zip)" "bench" "" 7z bsdtar
run "4-aes256-stored" "$(c 4-aes256-stored.zip)" "bench" "" 7z bsdtar
run "4-zipcrypto" "$(c 4-zipcrypto.zip)" "bench" "" unzip bsdtar 7z
for z in "$CORPORA"/5-entries-*.zip; do
  n="$(basename "$z" .zip)"
  run "$n-archive-order" "$z" "" "--list" unzip-l
  run "$n-by-name" "$z" "" "--list --sort-by-name" unzip-l
done
# The updater's settings (every file flushed before its rename) against the least that costs.
run "6-updater-package" "$(c 6-updater-package.zip)" "" "--updater-settings" flush-and-rename
# The two inflaters and the nearest peer once more in alternating rounds, where deflate sets
# the time: a busy moment of the shared machine then falls on all of them alike.
side() {  # name, archive, password, peer command (OUT is the output folder)
  local name="$1" archive="$2" pw="${3:+--password $3}" peer="$4"
  [[ "$name" =~ $ONLY ]] || return 0
  echo "== $name, side by side"
  python3 "$ROOT/bench/side_by_side.py" --runs "$RUNS" --out "$OUT/x" \
    "zephunzip=$DRIVER $pw $archive OUT" "zephunzip-zlib=$DRIVER_ZLIB $pw $archive OUT" \
    "${peer%%=*}=${peer#*=}" >"$RESULTS/$name.side.md"
}
side "1-text-deflated" "$(c 1-text-deflated.zip)" "" "bsdtar=bsdtar -xf $(c 1-text-deflated.zip) -C OUT"
side "2-many-files" "$(c 2-many-files.zip)" "" "bsdtar=bsdtar -xf $(c 2-many-files.zip) -C OUT"
side "4-aes256" "$(c 4-aes256.zip)" "bench" "7z=7z x -y -pbench -oOUT $(c 4-aes256.zip)"
REPORT="$ROOT/docs/BENCHMARKS.md"
[ -n "$ONLY" ] && REPORT="$ROOT/build/BENCHMARKS-only.md"
python3 "$ROOT/bench/report.py" "$RESULTS" "$CORPORA" >"$RESULTS/report.md"
# The sections written by hand (from the line that says so on) stay below the new figures.
[ -f "$REPORT" ] && sed -n '/^<!-- Written by hand from here on/,$p' "$REPORT" >>"$RESULTS/report.md"
mv "$RESULTS/report.md" "$REPORT"
echo "wrote $REPORT"
