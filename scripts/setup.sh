#!/usr/bin/env bash
# Installs every package the build, the tests, the demo and the benchmarks need (Debian 12, root).
set -euo pipefail
PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  zlib1g-dev libisal-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  libfltk1.3-dev libx11-dev xvfb xauth x11-utils xdotool imagemagick mwm twm openbox icewm evilwm
  zip unzip p7zip-full python3 libarchive-tools hyperfine time e2fsprogs
  clang libclang-rt-14-dev golang-go
  debootstrap
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  # The downloaded packages are not needed once installed; the builds want the room.
  $SUDO apt-get clean
fi
