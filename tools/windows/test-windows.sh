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
# shellcheck source=wine-lib.sh
source tools/windows/wine-lib.sh
trap end_wine EXIT
# Wine's desktop process (explorer.exe) ends a second after the last program on the desktop, and
# the next program that makes a window starts it again with its own standard error: ctest then
# waited for that test until its time ran out. A command interpreter that reads a pipe nobody
# writes to stays on the desktop for the whole run.
start_wine() {
  local fifo fd
  tools/windows/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  exec {fd}<>"$fifo"
  rm -f "$fifo"
  tools/windows/wine-run.sh cmd /k <&"$fd" >/dev/null 2>&1 &
  exec {fd}>&-
}
start_wine

echo "== tests: Windows build under Wine, labels unit|integration"
cat "$dir/windows-left-out.txt"
# Each test gets one more try, and a test that needed it is named at the end: the failures found
# under this load so far were Wine's (drive letters defined while tests run, below) and are
# handled where they arise; the try keeps one not found yet from failing the run unseen.
# Wine 8.0's server now and then dies of a segmentation fault under this load (it writes "wineserver
# crashed" to its log, tools/windows/wine-run.sh). The next program starts a new server, but the
# tests running at that moment fail, and the old server's system services stay behind. Only then
# do the failed tests run again, on a Wine started afresh, at most twice; a failure without a crash
# fails the run.
run_tests() {
  (cd "$dir" && ctest --output-on-failure -j "$((jobs * 2))" --repeat until-pass:2 -L 'unit|integration' \
    -E "$(cat windows-left-out.regex)" "$@") | tee -a "$dir/windows-tests.log"
  local status=${PIPESTATUS[0]}
  local retried
  retried=$(grep -aoE '#[0-9]+: [A-Za-z0-9_./]+ \.+\*\*\*(Failed|Timeout)' "$dir/windows-tests.log" |
    sed -E 's/^#[0-9]+: ([^ ]+) .*\*\*\*(.*)$/\1 (\2)/' | sort -u) || true
  if [ -n "$retried" ]; then
    echo "== Windows tests that failed a try:"
    echo "$retried"
  fi
  return "$status"
}
crashes() {
  local n
  n=$(grep -c 'wineserver crashed' "$WINEPREFIX/wineserver.log" 2>/dev/null) || true
  echo "${n:-0}"
}
seen=$(crashes)
: >"$dir/windows-tests.log"
if run_tests; then
  [ "$(crashes)" = "$seen" ] || echo "== Windows tests: Wine's server crashed during the run; no test failed"
  exit 0
fi
for _ in 1 2; do
  now=$(crashes)
  if [ "$now" = "$seen" ]; then
    exit 1
  fi
  echo "== Windows tests: Wine's server crashed during the run ($((now - seen)) time(s)): Wine restarted, the failed tests run again"
  seen=$now
  end_wine
  start_wine
  run_tests --rerun-failed && exit 0
done
exit 1
