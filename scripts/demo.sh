#!/usr/bin/env bash
# Sets everything up, builds the updater and runs it on a demo folder (demo-run/) holding a
# demo package and a stand-in player, on your display or under Xvfb where there is none.
# Saves a screenshot of the window half way through the update and prints its path.
# The set-up's and the build's output go to build/demo-build.log, shown only when they fail.
# JOBS, when set, is the number of compile jobs. DEMO_END_REQUEST=yes (for the test command's
# check of the demo itself) sends the updater an end request, as a logout does, as soon as its
# window shows: the update stops with the package left, and the demo must fail.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEMO="$ROOT/demo-run"
SHOT="$DEMO/updater-window.png"
SAMPLES=40  # the package's sound files

# The updater's lock keeps out every other copy of the same user on the machine (another
# checkout's demo or tests, a real updater): it lies in the user's runtime folder, else in
# ~/.zeph-mutex or the /tmp series. So the demo runs its updater in a mount namespace of its own
# where /run/user is a fresh folder with an empty runtime folder in it, which the updater takes
# first. An ordinary user gets the namespace inside a user namespace, as root there.
if [ "$(id -u)" -eq 0 ]; then NAMESPACE=(unshare --mount); else NAMESPACE=(unshare --map-root-user --mount); fi

# In that namespace: a runtime folder of the run's own and, under Xvfb, a /tmp of its own too:
# the X server's socket and lock files lie there, and a server that its PID namespace kills
# before it could remove them leaves nothing behind. The demo's folder stays reachable.
enter_private_places() {
  local uid runtime auth=""
  uid="$(id -u)"
  runtime="/run/user/$uid"
  # The display's key may lie in the runtime folder about to be covered: it is copied over.
  if [ -r "${XAUTHORITY:-}" ]; then exec 9<"$XAUTHORITY"; auth=yes; fi
  if [ -d /run/user ]; then
    mount -t tmpfs -o mode=0755 tmpfs /run/user
  else
    mount -t tmpfs -o mode=0755 tmpfs /run
    mkdir -m 0755 /run/user
  fi
  mkdir -m 0700 "$runtime"
  export XDG_RUNTIME_DIR="$runtime"
  if [ -n "$auth" ]; then
    cat <&9 >"$runtime/Xauthority"
    exec 9<&-
    export XAUTHORITY="$runtime/Xauthority"
  fi
  if [ "$1" = xvfb ]; then
    local root
    root="$(cd "$ROOT" && pwd -P)"
    # Under /tmp the checkout is bound back to its place from the working folder, which still
    # names the old one (mount would otherwise resolve the path it is given to the new /tmp).
    (cd "$root" && mount -t tmpfs -o mode=1777 tmpfs /tmp &&
      case "$root/" in /tmp/*) mkdir -p "$root" && mount --no-canonicalize --bind /proc/self/cwd "$root" ;; esac)
    export TMPDIR=/tmp
  fi
}

# Runs the updater on the display ("display") or on an Xvfb of its own ("xvfb").
show_demo() {
  [ "$1" = display ] && exec "$0" --on-display
  # xvfb-run -a can lose a display number to another Xvfb starting at the same moment; then the
  # demo never began and is tried again.
  for _ in 1 2 3; do
    left=$((DEMO_START + 58 - EPOCHSECONDS))
    [ "$left" -gt 0 ] || break
    rm -f "$DEMO/.began"
    status=0
    timeout -k 1 "$left" xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display || status=$?
    [ -e "$DEMO/.began" ] && { rm -f "$DEMO/.began"; exit "$status"; }
    sleep 1
  done
  echo "No Xvfb display could be started." >&2
  exit 1
}

if [ "${1:-}" = "--in-namespace" ]; then
  enter_private_places "$2"
  show_demo "$2"
fi

if [ "${1:-}" != "--on-display" ]; then
  mkdir -p "$ROOT/build"
  BUILD_LOG="$ROOT/build/demo-build.log"
  echo "Setting up and building the updater (log: $BUILD_LOG) ..."
  if ! { "$ROOT/scripts/setup.sh" && cmake -S "$ROOT" -B "$ROOT/build" -G Ninja &&
         cmake --build "$ROOT/build" --target update ${JOBS:+-j "$JOBS"}; } >"$BUILD_LOG" 2>&1; then
    tail -n 40 "$BUILD_LOG" >&2
    echo "The set-up or the build failed; the whole log is $BUILD_LOG." >&2
    exit 1
  fi
  # From here on the demo ends within a minute: the updater has until 40 s, the rest is bounded.
  export DEMO_START=$EPOCHSECONDS DEMO_DEADLINE=$((EPOCHSECONDS + 40))

  # The demo folder: the updater, a stand-in player that notes how it was started, the
  # player's marker file and a package of nested folders, big enough to watch the bar move.
  rm -rf "$DEMO"
  mkdir -p "$DEMO/package/skins/default" "$DEMO/package/sounds" "$DEMO/package/docs"
  cp "$ROOT/build/update" "$DEMO/update"
  cat > "$DEMO/Vorimba.exe" <<'PLAYER'
#!/bin/sh
echo "player started with: $*" >> "$(dirname "$0")/player.log"
PLAYER
  chmod +x "$DEMO/Vorimba.exe"
  echo "marker" > "$DEMO/Bexhold._tmp"
  echo "Vorimba 2.0: what is new" > "$DEMO/package/docs/readme.txt"
  printf '[skin]\nname=default\n' > "$DEMO/package/skins/default/skin.ini"
  for i in $(seq -w 1 "$SAMPLES"); do head -c 1000000 /dev/urandom > "$DEMO/package/sounds/sample$i.dat"; done
  (cd "$DEMO/package" && zip -q -r "$DEMO/update.zip" .)
  echo "[update]" > "$DEMO/update.zip.ini"
  rm -rf "$DEMO/package"

  where=xvfb
  if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then where=display; fi
  # The updater ends every process named as the player: in a PID namespace of its own it meets
  # only the stand-in player of the demo's folder, never a player or another demo of the machine.
  PID_NAMESPACE=(--pid --fork --mount-proc --kill-child)
  if "${NAMESPACE[@]}" "${PID_NAMESPACE[@]}" true 2>/dev/null; then
    NAMESPACE+=("${PID_NAMESPACE[@]}")
  else
    echo "No PID namespace could be made: the updater ends every process named as the player." >&2
  fi
  # An X server's abstract socket is one per network namespace: an Xvfb of its own needs one.
  [ "$where" = display ] || NAMESPACE+=(--net)
  if "${NAMESPACE[@]}" true 2>/dev/null; then
    export DEMO_OWN_LOCK=yes
    exec "${NAMESPACE[@]}" bash "$0" --in-namespace "$where"
  fi
  export DEMO_OWN_LOCK=no
  echo "No mount namespace could be made: the updater shares its lock with this user's other updaters." >&2
  show_demo "$where"
fi

# On a display: run the updater and take pictures of its window while it works: one as soon as
# the window shows, and one when half of the sound files are in place, the bar half way, which is
# kept in its stead. The updater is held while its window is looked for and taken, so that on a
# busy machine it cannot show and close the window between two looks. A picture is a part of the
# root window cut to the window's place, and every X call is bounded, so a window that goes away
# cannot stop the demo; nor can an updater that does not end: it is stopped at the deadline.
touch "$DEMO/.began"
cd "$DEMO"
deadline="${DEMO_DEADLINE:-$((EPOCHSECONDS + 30))}"
rm -f "$SHOT" "$SHOT.new" player.log
./update &
UPDATER=$!
trap 'kill -CONT "$UPDATER" 2>/dev/null || true' EXIT
window=""
# Prints WIDTHxHEIGHT+X+Y of the window while it is on the screen, nothing otherwise.
place() {
  timeout -k 1 2 xwininfo -id "$1" 2>/dev/null | awk '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } /Map State: IsViewable/ { shown = 1 }
    END { if (shown && w > 0 && h > 0) print w "x" h "+" x "+" y }'
}
# Holds the updater and saves a picture of its window when the window is on the screen.
take_picture() {
  local at="" saved=1
  kill -STOP "$UPDATER" 2>/dev/null || return 1
  if [ -z "$window" ]; then
    window="$(timeout -k 1 2 xwininfo -root -tree 2>/dev/null | awk '/"TForm1"\)/ { print $1; exit }')" || true
  fi
  [ -z "$window" ] || at="$(place "$window")" || true
  if [ -n "$at" ] && timeout -k 1 2 import -silent -window root -crop "$at" +repage "png:$SHOT.new" 2>/dev/null; then
    mv "$SHOT.new" "$SHOT"
    saved=0
  fi
  kill -CONT "$UPDATER" 2>/dev/null || true
  return "$saved"
}
shopt -s nullglob
taken=none
while kill -0 "$UPDATER" 2>/dev/null && [ "$EPOCHSECONDS" -lt "$deadline" ]; do
  if [ "$taken" = none ]; then
    if take_picture; then
      taken=first
      [ "${DEMO_END_REQUEST:-}" != yes ] || kill -TERM "$UPDATER" 2>/dev/null || true
    fi
    sleep 0.1
  elif [ "$taken" = first ]; then
    # Looked at often: on a fast machine half of the files are written within a few tenths.
    placed=(sounds/sample*.dat)
    if [ "${#placed[@]}" -ge $((SAMPLES / 2)) ]; then
      take_picture || true
      taken=half-way
    fi
    sleep 0.01
  else
    sleep 0.1
  fi
done
rm -f "$SHOT.new"
ended=yes
if kill -0 "$UPDATER" 2>/dev/null; then
  ended=no
  echo "The updater did not end in time; it is stopped." >&2
  kill "$UPDATER" 2>/dev/null || true
  sleep 1
  kill -9 "$UPDATER" 2>/dev/null || true
fi
wait "$UPDATER" || true
for _ in $(seq 1 50); do [ -s player.log ] && break; sleep 0.1; done

echo "Demo folder: $DEMO"
# The listing's first 30 lines (the sound files make up most of it), and how many were left out.
listing="$(ls -R "$DEMO")"
lines="$(printf '%s\n' "$listing" | wc -l)"
printf '%s\n' "$listing" | sed -n '1,30s/^/  /p'
[ "$lines" -le 30 ] || echo "  ... and $((lines - 30)) more lines"
echo "Package left: $( [ -e update.zip ] && echo yes || echo no ), marker left: $( [ -e Bexhold._tmp ] && echo yes || echo no )"
[ -s player.log ] && cat player.log
# The demo passes only when the update was made: the package gone, the player started, a picture.
ok="$ended"
if [ -s "$SHOT" ]; then
  echo "Screenshot: $SHOT"
else
  echo "No screenshot could be taken." >&2
  ok=no
fi
if [ -e update.zip ]; then
  echo "The package was left: the update was not finished." >&2
  ok=no
fi
if ! grep -q -- "-start" player.log 2>/dev/null; then
  echo "The player was not started." >&2
  ok=no
fi
# A copy that meets another copy's lock ends at once and touches nothing, the marker included.
if [ "$ended" = yes ] && [ -e Bexhold._tmp ] && [ -e update.zip ]; then
  if [ "${DEMO_OWN_LOCK:-}" = yes ]; then
    echo "The updater did not begin the update." >&2
  else
    echo "The updater did not begin the update: most likely another updater of this user holds the lock." >&2
  fi
fi
[ "$ok" = yes ]
