#!/usr/bin/env bash
# The installer's job on this machine, against the local stack: builds kvsetup, starts it in
# silent mode inside the stack's private network (where the spare name servers answer the probe
# look-up), shows it running its loop and a second start refused, and shuts it down in order
# with a close request (SIGTERM). Installs what it needs first. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target kvsetup
exec tools/stack/run-in-stack.sh bash tools/demo-job.sh build-demo/kvsetup
