#!/usr/bin/env bash
# Runs a built updater as a new user would on a desktop that has none of the build machine's
# libraries: a minimal Debian 12 root (debootstrap --variant=minbase bookworm) with only Xvfb and
# a desktop's run-time libraries, a user made in it, and the updater copied into a player's
# folder in that user's home with a package of deflated entries. The run must end with every file
# new, the package deleted and the player started. The root is made once into
# build/desktop-root (about 500 MB; a few minutes, from the distribution's mirror) and reused.
# Needs root (debootstrap, chroot); elsewhere it says so and does nothing.
# Usage: check_bare_desktop.sh [PROGRAM]   (default: build/update)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROGRAM="$(realpath "${1:-$ROOT/build/update}")"
DESK="$ROOT/build/desktop-root"
MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
PACKAGES=xvfb,libx11-6,libxext6,libxrender1,libxft2,libfontconfig1,libfreetype6,libxinerama1,libxcursor1,libxfixes3,zlib1g,fonts-dejavu-core
if [ "$(id -u)" -ne 0 ]; then
  echo "bare desktop: not run: needs root (debootstrap and chroot)"
  exit 0
fi
fail() { echo "bare desktop: $*" >&2; exit 1; }

# The root is complete once its marker names the packages it was made with.
if [ "$(cat "$DESK/.made-with" 2>/dev/null)" != "$PACKAGES" ]; then
  # A mount left in the root (none should outlast a run) would take the machine's files with it.
  ! grep -qF " $DESK" /proc/self/mountinfo || fail "something is mounted inside $DESK"
  rm -rf "$DESK" "$DESK.part"
  command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/setup.sh installs it)"
  echo "bare desktop: making a minimal Debian 12 root in $DESK ..."
  debootstrap --variant=minbase --include="$PACKAGES" bookworm "$DESK.part" "$MIRROR" >"$DESK.log" 2>&1 ||
    { tail -n 20 "$DESK.log" >&2; fail "debootstrap failed (whole log: $DESK.log)"; }
  chroot "$DESK.part" useradd --create-home --shell /bin/sh newuser
  echo "$PACKAGES" >"$DESK.part/.made-with"
  mv "$DESK.part" "$DESK"
fi

# The player's folder: the updater, a stand-in player that notes how it was started, the
# player's marker, an old file, and a package whose entries are all deflated.
FOLDER="$DESK/home/newuser/Vorimba"
rm -rf "$FOLDER"
STAGING="$(mktemp -d /tmp/zeph-bare-desktop.XXXXXX)"
trap 'rm -rf "$STAGING"' EXIT
mkdir -p "$FOLDER" "$STAGING/skins/default" "$STAGING/sounds"
cp "$PROGRAM" "$FOLDER/update"
printf '#!/bin/sh\necho "$*" >> "$(dirname "$0")/player.log"\n' >"$FOLDER/Vorimba.exe"
chmod +x "$FOLDER/Vorimba.exe"
echo marker >"$FOLDER/Bexhold._tmp"
echo "Vorimba 1.0" >"$FOLDER/readme.txt"
for i in $(seq 1 40); do echo "Vorimba 2.0: what is new, item $i"; done >"$STAGING/readme.txt"
for i in $(seq 1 40); do printf '[skin%d]\nname=default\n' "$i"; done >"$STAGING/skins/default/skin.ini"
seq 1 100000 >"$STAGING/sounds/long.dat"
(cd "$STAGING" && zip -q -r "$FOLDER/update.zip" readme.txt skins sounds)
[ "$(zipinfo -s "$FOLDER/update.zip" | grep -c ' def')" -eq 3 ] || fail "the package's entries are not all deflated"
echo "[update]" >"$FOLDER/update.zip.ini"
chroot "$DESK" chown -R newuser:newuser /home/newuser/Vorimba

# In namespaces of its own (so that the mounts, the X server and the processes the updater ends
# are the run's alone): /proc, /dev and a fresh /tmp in the root, then as the new user with a
# login's environment an Xvfb and the updater.
status=0
timeout -k 5 120 unshare --mount --pid --net --fork --kill-child bash -c '
  set -e
  desk=$1
  mount --make-rprivate /
  mount -t proc proc "$desk/proc"
  mount --rbind /dev "$desk/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$desk/tmp"
  exec chroot --userspec=newuser:newuser "$desk" /usr/bin/env -i HOME=/home/newuser USER=newuser \
    LOGNAME=newuser SHELL=/bin/sh PATH=/usr/local/bin:/usr/bin:/bin /bin/sh -c "
      cd /home/newuser/Vorimba
      Xvfb :0 -nolisten tcp >/tmp/xvfb.log 2>&1 &
      for i in \$(seq 1 100); do [ -e /tmp/.X11-unix/X0 ] && break; sleep 0.1; done
      DISPLAY=:0 ./update
      echo \"updater: exit status \$?\"
      for i in \$(seq 1 50); do [ -s player.log ] && break; sleep 0.1; done
    "
' bare-desktop "$DESK" >"$STAGING/run.log" 2>&1 || status=$?

problems=""
[ "$status" -eq 0 ] || problems+=" the run ended with status $status;"
grep -qx "updater: exit status 0" "$STAGING/run.log" || problems+=" the updater did not end normally;"
for f in readme.txt skins/default/skin.ini sounds/long.dat; do
  cmp -s "$STAGING/$f" "$FOLDER/$f" || problems+=" $f is not the new file;"
done
[ ! -e "$FOLDER/update.zip" ] || problems+=" the package was left;"
[ ! -e "$FOLDER/Bexhold._tmp" ] || problems+=" the marker was left;"
grep -qx -- "-start" "$FOLDER/player.log" 2>/dev/null || problems+=" the player was not started;"
if [ -n "$problems" ]; then
  sed 's/^/  | /' "$STAGING/run.log" >&2
  fail "FAILED:$problems"
fi
echo "bare desktop: the updater ran as a new user on a minimal Debian 12 root with Xvfb and a desktop's libraries: every file new, the package deleted, the player started"
