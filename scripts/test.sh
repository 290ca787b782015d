#!/usr/bin/env bash
# Sets everything up, builds the normal, the sanitizer and the Release flavour (each naming its
# inflater), checks the updater's libraries, builds and runs the example program outside the
# tree, runs the demo ten times, and runs the whole suite in the first two flavours. Ends with the
# list of skipped tests; fails when one of them skipped for a reason that the set-up should have
# removed.
# JOBS (default: every processor) is the number of compile jobs and of tests run at once.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export JOBS="${JOBS:-$(nproc)}"
"$ROOT/scripts/setup.sh"
# Room on the disk is the first thing to look at when a test fails for want of it.
df -h "$ROOT" /tmp | sed 's/^/disk: /'
"$ROOT/scripts/build.sh" release
"$ROOT/scripts/build.sh" asan
# The Release build type is built too (not run): its optimiser sees warnings the others do not.
"$ROOT/scripts/build.sh" optimized
# The updater as it is shipped needs only what a desktop has; the reader builds into a program
# outside the tree, from an install and from the checkout.
"$ROOT/scripts/check_libraries.sh" "$ROOT/build/update"
"$ROOT/scripts/check_libraries.sh" "$ROOT/build-optimized/update" >/dev/null
"$ROOT/scripts/check_example.sh" "$ROOT/build"
# And it runs as a new user on a minimal Debian 12 root with only a desktop's libraries.
"$ROOT/scripts/check_bare_desktop.sh" "$ROOT/build/update"

# The README's first command, ten times in a row on a display of its own: every run must end
# within a minute, start the player and save a picture of the window. Each run has a PID and a
# mount namespace of its own where it can, and there meets an updater of the same user holding
# the lock in every place that one takes it (every second run with a runtime folder of the user's
# made for it, where the machine has none), and a /tmp that is looked at after the run: an X
# server must leave no lock file behind. One more run, whose updater is asked to end as soon as
# its window shows, must fail for the package it leaves, and say so. And one outside those
# namespaces, beside the stand-ins for a player of the machine (below), must leave them running.
demo_runs() {
  local logs="$ROOT/build/demo-logs" ns=() total=0 ms status problems
  rm -rf "$logs"
  mkdir -p "$logs"
  # The run's namespaces hold its lock holders and end them with it; the demo makes its updater
  # a PID namespace of its own inside them.
  if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    ns=(unshare --pid --fork --mount-proc --kill-child bash -c "$AMONG_HELD_LOCKS" among-held-locks)
  fi
  # Runs the demo as run number $1 with its output in $2; sets ms, status and problems with what
  # every run must show: an end within a minute, the player started, a picture, no X lock left.
  run_demo() {
    local run="$1" log="$2" start="${EPOCHREALTIME/[.,]/}" tmp="$logs/tmp-$1" locks_before=""
    local command=(bash "$ROOT/scripts/demo.sh")
    mkdir -m 1777 "$tmp"
    if [ ${#ns[@]} -ne 0 ]; then
      command=("${ns[@]}" "$run" "$tmp" "$ROOT" "${command[@]}")
    else
      locks_before="$(abandoned_x_locks)"
    fi
    status=0
    env -u DISPLAY timeout -k 5 90 "${command[@]}" >"$log" 2>&1 </dev/null || status=$?
    ms=$(( (${EPOCHREALTIME/[.,]/} - start) / 1000 ))
    problems=""
    [ "$ms" -le 60000 ] || problems+=" took over 60 s;"
    grep -q -- "-start" "$ROOT/demo-run/player.log" 2>/dev/null || problems+=" the player was not started;"
    [ -s "$ROOT/demo-run/updater-window.png" ] || problems+=" no picture was saved;"
    # Inside the namespaces the run's /tmp is $tmp; outside them it is the machine's, where other
    # X servers come and go: there a lock file counts when it is new and no process holds it.
    if [ ${#ns[@]} -ne 0 ]; then
      [ -z "$(find "$tmp" -maxdepth 1 -name '.X*-lock')" ] || problems+=" an X server left its lock file in /tmp;"
    elif [ -n "$(comm -13 <(printf '%s\n' "$locks_before") <(abandoned_x_locks))" ]; then
      problems+=" an X server left its lock file in /tmp;"
    fi
    [ -n "$problems" ] || rm -rf "$tmp"
  }
  # The lock files in the machine's /tmp whose X server (the process id they hold) is gone, sorted.
  abandoned_x_locks() {
    local lock pid
    for lock in /tmp/.X*-lock; do
      [ -f "$lock" ] || continue
      pid="$(tr -dc 0-9 <"$lock" 2>/dev/null)" || pid=""
      [ -n "$pid" ] && [ -d "/proc/$pid" ] && continue
      printf '%s\n' "$lock"
    done | sort
  }
  # Prints the run's line, labelled $1, with its time and problems; on a problem also its log $2,
  # and fails.
  report_demo() {
    printf '%s: %d.%03d s%s\n' "$1" $((ms / 1000)) $((ms % 1000)) "${problems:+ FAILED:$problems}"
    [ -z "$problems" ] || { sed 's/^/  | /' "$2"; return 1; }
  }
  for run in $(seq 1 10); do
    local log="$logs/run-$run.log"
    run_demo "$run" "$log"
    total=$((total + ms))
    [ "$status" -eq 0 ] || problems=" exit status $status;$problems"
    report_demo "$(printf 'demo run %2d' "$run")" "$log" || return 1
  done
  printf 'demo: 10 runs in %d.%03d s\n' $((total / 1000)) $((total % 1000))
  local log="$logs/run-ended.log"
  DEMO_END_REQUEST=yes run_demo 11 "$log"
  [ "$status" -ne 0 ] || problems=" it passed;$problems"
  grep -q "^The package was left" "$log" || problems+=" it did not say that the package was left;"
  report_demo "demo run with an end request" "$log" || return 1
  # Inside the namespaces above the demo's updater meets none of the stand-in players, whatever
  # it ends; outside them only the demo's own PID namespace keeps it from ending them. (Where
  # none could be made, every run above was outside already.)
  [ ${#ns[@]} -ne 0 ] || return 0
  ns=()
  log="$logs/run-outside.log"
  run_demo 12 "$log"
  [ "$status" -eq 0 ] || problems=" exit status $status;$problems"
  players_outlived 2>>"$log" || problems+=" it ended a stand-in player of the machine;"
  report_demo "demo run outside the namespaces" "$log"
}
# In a run's namespaces: the run's number, the folder that is its /tmp, the checkout, the
# command. The checkout stays reachable when it lies under /tmp. Every second run gets a runtime
# folder of the user's where the machine has none, so that both kinds of first lock place are met.
AMONG_HELD_LOCKS='
  set -eu
  run=$1 tmp=$2 root=$(cd "$3" && pwd -P) uid=$(id -u)
  shift 3
  (cd "$root" && mount --bind "$tmp" /tmp &&
    case "$root/" in /tmp/*) mkdir -p "$root" && mount --no-canonicalize --bind /proc/self/cwd "$root" ;; esac)
  if [ $((run % 2)) -eq 0 ] && [ ! -d "/run/user/$uid" ] && mount -t tmpfs -o mode=0755 tmpfs /run/user; then
    mkdir -m 0700 "/run/user/$uid"
  fi
  # Kept open until the command ends, as a running updater keeps its lock.
  hold() { exec {fd}<>"$1/Ze3DozUdev.lock"; flock -n "$fd" || true; }
  home=$(getent passwd "$uid" | cut -d: -f6)
  [ ! -d "/run/user/$uid" ] || hold "/run/user/$uid"
  if [ -n "$home" ] && mkdir -p -m 0700 "$home/.zeph-mutex"; then hold "$home/.zeph-mutex"; fi
  mkdir -p -m 0700 "/tmp/zeph-mutex-$uid"
  hold "/tmp/zeph-mutex-$uid"
  exec "$@"
'
# Stand-ins for a player that runs on the machine (copies of sleep under the player's names),
# started outside the demo runs and the suite: what ends processes by name meets only its own,
# so both must outlive each demo run and each run of the suite.
players="$(mktemp -d)" player_pids=()
# set -e holds in the trap too: a kill that finds both already gone must not stop it before rm.
trap 'kill "${player_pids[@]}" 2>/dev/null || true; rm -rf "$players"' EXIT
for name in Vorimba.exe pelvane.exe; do
  cp /bin/sleep "$players/$name"
  "$players/$name" 1d &
  player_pids+=("$!")
done
players_outlived() {
  local i names=(Vorimba.exe pelvane.exe) ended=0
  for i in 0 1; do
    if [ "$(readlink "/proc/${player_pids[$i]}/exe" 2>/dev/null)" != "$players/${names[$i]}" ]; then
      echo "the tests ended a program of the machine that they did not start: ${names[$i]}" >&2
      ended=1
    fi
  done
  return "$ended"
}
demo_runs
players_outlived

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
reports=()
status=0
for dir in build build-asan; do
  echo "== tests in $dir"
  # Each test program writes its cases' results, skips with their reasons included.
  rm -rf "$ROOT/$dir/test-reports"
  reports+=("$dir=$ROOT/$dir/test-reports")
  (cd "$ROOT/$dir" && GTEST_OUTPUT="xml:$ROOT/$dir/test-reports/" \
    xvfb-run -a ctest --output-on-failure -j "$JOBS" </dev/null) || status=1
  players_outlived || status=1
  [ "$status" -eq 0 ] || break
done
if [ "$status" -eq 0 ] && [ -x "$ROOT/fuzz/build.sh" ]; then
  "$ROOT/fuzz/build.sh" --smoke || status=1
fi
python3 "$ROOT/scripts/skipped_tests.py" "${reports[@]}" || status=1
[ "$status" -eq 0 ] || exit 1
echo "All tests passed."
