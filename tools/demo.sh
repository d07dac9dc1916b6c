#!/usr/bin/env bash
# The installer's job on this machine, against the local stack: builds kvsetup and the sample
# package and launcher, publishes the package with its signed install information, runs
# `kvsetup --hide` inside the stack's private network and prints what happened (exit code, install
# directory, channel file, the launcher's command line, the download's sources, the statistics
# record the stack's log receiver verified). Installs what it needs first. Run as root.
# With a display (DISPLAY set and reachable) kvsetup shows its window there instead, and the
# install is the user's; without one the run stays silent and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target kvsetup kvsample_package kvsample_launcher logreceiver
mode=
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  mode=--window
  echo "demo: display $DISPLAY is available: kvsetup shows its window there"
else
  if [ -n "${DISPLAY:-}" ]; then why="DISPLAY=$DISPLAY is unreachable"; else why="DISPLAY is unset"; fi
  echo "demo: no display ($why): kvsetup runs silently (--hide)"
fi
# The stack publishes the sample package and its signed install information at start-up and
# starts the log receiver at the statistics host. The stack's private network still reaches a
# local display through its socket file (not a TCP display such as ssh's forwarding).
KV_SAMPLE_PACKAGE=$PWD/build-demo/tools/sample/kvinstaller.exe \
  KV_LOG_RECEIVER=$PWD/build-demo/tools/logreceiver/logreceiver \
  exec tools/stack/run-in-stack.sh bash tools/demo-job.sh build-demo/kvsetup $mode
