#!/usr/bin/env bash
# Checks that a built updater needs at run time only what a desktop has: the C library, X11 and
# its extensions, fontconfig, freetype and zlib (and what those bring along). Prints the
# libraries it names, those the loader takes for them, and the newest C library version that it
# asks for; fails when it names any other library or one cannot be found.
# Usage: check_libraries.sh [PROGRAM]   (default: build/update)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PROGRAM="${1:-$ROOT/build/update}"
# The libraries the program itself may name.
ALLOWED='^(libc|libm|libpthread|libdl|librt|ld-linux-x86-64|libX11|libXext|libXrender|libXft|libXinerama|libXcursor|libXfixes|libfontconfig|libfreetype|libz)\.so\.[0-9]+$'
status=0
needed="$(objdump -p "$PROGRAM" | awk '$1 == "NEEDED" { print $2 }')"
echo "$(basename "$PROGRAM") names: $(echo $needed)"
for name in $needed; do
  [[ "$name" =~ $ALLOWED ]] || { echo "not on a desktop: $name" >&2; status=1; }
done
# What the loader takes: every library must be an allowed one or one that those bring along.
closure=""
for name in $needed; do
  [[ "$name" =~ $ALLOWED ]] || continue
  path="$(ldd "$PROGRAM" | awk -v n="$name" '$1 == n && $2 == "=>" { print $3 }')"
  [ -n "$path" ] && closure+="$name"$'\n'"$(ldd "$path" | awk '$2 == "=>" { print $1 }')"$'\n'
done
while read -r name arrow path _; do
  [ "$arrow" = "=>" ] || continue
  if [ "$path" = "not" ]; then
    echo "not found: $name" >&2
    status=1
  elif ! grep -qxF "$name" <<<"$closure"; then
    echo "not on a desktop: $name ($path), which no allowed library needs" >&2
    status=1
  fi
done < <(ldd "$PROGRAM")
echo "$(basename "$PROGRAM") loads: $(ldd "$PROGRAM" | awk '$2 == "=>" { print $1 }' | sort | tr '\n' ' ')"
glibc="$(objdump -T "$PROGRAM" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -uV | tail -n 1)"
echo "$(basename "$PROGRAM") needs the C library at ${glibc#GLIBC_} or newer"
exit "$status"
