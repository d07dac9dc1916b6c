#!/usr/bin/env bash
# Draws the skin's images again into skin/ with the art program. Run after changing
# tools/skinart/SkinArt.cpp and commit the images with it.
#   bash tools/skinart/make-art.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target kvskinart >/dev/null
"$build/tools/skinart/kvskinart" "$root/skin"
echo "skin art written to $root/skin"
