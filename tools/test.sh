#!/usr/bin/env bash
# Builds and runs every test: the plain build with all labels (unit, integration, e2e, ui), then
# the AddressSanitizer+UBSan and ThreadSanitizer builds with the unit and integration labels, then
# the Windows build under Wine.
# Installs what it needs first. Run as root (the local stack uses namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=$(nproc)
status=0
# The compiler cache serves every clone on this machine: paths below the tree are hashed
# relative to it, and the objects carry no absolute source path.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
run_config() {
  local dir=$1 sanitize=$2 labels=$3
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE="$sanitize" \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: ${sanitize:-plain} build, labels $labels"
  # Most tests wait on servers, children and timers rather than compute: two per core.
  (cd "$dir" && ctest --output-on-failure -j "$((jobs * 2))" -L "$labels") || status=1
}

run_config build-test "" 'unit|integration|e2e|ui'
run_config build-test-asan address 'unit|integration'
run_config build-test-tsan thread 'unit|integration'
# The Windows build (mingw-w64) with its unit and integration tests under Wine, then its programs
# end to end against the local stack.
bash tools/windows/test-windows.sh build-test-windows || status=1
bash tools/windows/e2e-windows.sh build-test-windows build-test || status=1
exit $status
