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

  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$0" --on-display
  fi
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display
fi

# On a display: run the updater and take pictures of its window while it works; the last one
# taken while the window was still there is kept.
cd "$DEMO"
./update &
UPDATER=$!
rm -f "$SHOT"
window=""
for _ in $(seq 1 300); do
  kill -0 "$UPDATER" 2>/dev/null || break
  if [ -z "$window" ]; then
    window="$(xwininfo -root -tree 2>/dev/null | awk '/"TForm1"\)/ { print $1; exit }')"
  fi
  if [ -n "$window" ] && import -window "$window" "png:$SHOT.new" 2>/dev/null && kill -0 "$UPDATER" 2>/dev/null; then
    mv "$SHOT.new" "$SHOT"
  fi
  sleep 0.1
done
rm -f "$SHOT.new"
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
