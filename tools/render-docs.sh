#!/usr/bin/env bash
# Copies the offscreen renders of the windows (left in <build>/renders by the unit test
# WindowRenderTest) into docs/ for the README. Runs the test first when the build has it.
#   bash tools/render-docs.sh [build-dir]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target unit_WindowRenderTest >/dev/null
(cd "$build" && ./tests/unit_WindowRenderTest --gtest_brief=1 >/dev/null)
cp "$build/renders/"*.png "$root/docs/"
(cd "$build/renders" && ls *.png)
