#!/usr/bin/env bash
# Sets everything up, builds the updater and runs it on a demo folder (demo-run/) holding a
# demo package and a stand-in player, on your display or under Xvfb where there is none.
# Saves a screenshot of the window during the update and prints its path.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEMO="$ROOT/demo-run"
SHOT="$DEMO/updater-window.png"

if [ "${1:-}" != "--on-display" ]; then
  "$ROOT/scripts/setup.sh"
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja >/dev/null
  cmake --build "$ROOT/build" --target update
  # From here on the demo ends within a minute: the updater has until 40 s, the rest is bounded.
  START=$EPOCHSECONDS
  export DEMO_DEADLINE=$((START + 40))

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
  for i in $(seq -w 1 40); do head -c 1000000 /dev/urandom > "$DEMO/package/sounds/sample$i.dat"; done
  (cd "$DEMO/package" && zip -q -r "$DEMO/update.zip" .)
  echo "[update]" > "$DEMO/update.zip.ini"
  rm -rf "$DEMO/package"

  if [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; then
    exec "$0" --on-display
  fi
  # xvfb-run -a can lose a display number to another Xvfb starting at the same moment; then the
  # demo never began and is tried again.
  for _ in 1 2 3; do
    left=$((START + 58 - EPOCHSECONDS))
    [ "$left" -gt 0 ] || break
    rm -f "$DEMO/.began"
    status=0
    timeout -k 1 "$left" xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display || status=$?
    [ -e "$DEMO/.began" ] && { rm -f "$DEMO/.began"; exit "$status"; }
    sleep 1
  done
  echo "No Xvfb display could be started." >&2
  exit 1
fi

# On a display: run the updater and take pictures of its window while it works; the last one
# taken while the window was still there is kept. A picture is a part of the root window cut to
# the window's place, and every X call is bounded, so a window that goes away mid-capture cannot
# stop the demo; nor can an updater that does not end: it is stopped at the deadline.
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
while kill -0 "$UPDATER" 2>/dev/null && [ "$EPOCHSECONDS" -lt "$deadline" ]; do
  # Until the first picture is saved the updater is held while its window is looked for and
  # taken, so that on a busy machine it cannot show and close the window between two looks.
  held=""
  if [ ! -s "$SHOT" ] && kill -STOP "$UPDATER" 2>/dev/null; then held=yes; fi
  if [ -z "$window" ]; then
    window="$(timeout -k 1 2 xwininfo -root -tree 2>/dev/null | awk '/"TForm1"\)/ { print $1; exit }')" || true
  fi
  if [ -n "$window" ]; then
    before="$(place "$window")" || true
    if [ -n "$before" ] &&
       timeout -k 1 2 import -silent -window root -crop "$before" +repage "png:$SHOT.new" 2>/dev/null &&
       { [ -n "$held" ] || [ "$(place "$window")" = "$before" ]; }; then
      mv "$SHOT.new" "$SHOT"
    fi
  fi
  [ -z "$held" ] || kill -CONT "$UPDATER" 2>/dev/null || true
  sleep 0.1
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
ls -R "$DEMO" | sed 's/^/  /' | head -30
echo "Package left: $( [ -e update.zip ] && echo yes || echo no ), marker left: $( [ -e Bexhold._tmp ] && echo yes || echo no )"
[ -s player.log ] && cat player.log
if [ -s "$SHOT" ]; then
  echo "Screenshot: $SHOT"
else
  echo "No screenshot could be taken." >&2
fi
[ "$ended" = yes ]
