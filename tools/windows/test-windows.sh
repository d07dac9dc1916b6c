#!/usr/bin/env bash
# Builds the Windows configuration (mingw-w64, cmake/mingw-w64.cmake) and runs its unit and
# integration tests under Wine in a private prefix inside the build folder.
#   tools/windows/test-windows.sh [build dir]     (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
dir=${1:-build-windows}
jobs=$(nproc)
bash tools/setup-windows-deps.sh

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$dir" -j "$jobs"

# Wine's server and helpers outlive each program and would hold ctest's output pipes: they are
# started here first, detached from every pipe, and ended at the end.
export KV_WINEPREFIX=$root/$dir/wine
export WINEPREFIX=$KV_WINEPREFIX
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
tools/windows/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1

echo "== tests: Windows build under Wine, labels unit|integration"
cat "$dir/windows-left-out.txt"
# In a fresh prefix on a loaded machine, the first box test once could not create its window
# (passing on every rerun). A test gets one more try; one that fails twice fails the run.
(cd "$dir" && ctest --output-on-failure -j "$((jobs * 2))" --repeat until-pass:2 -L 'unit|integration' \
  -E "$(cat windows-left-out.regex)")
