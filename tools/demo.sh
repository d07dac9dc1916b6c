#!/usr/bin/env bash
# The installer's job on this machine: builds kvsetup, starts it, shows it running its loop and
# shuts it down in order with a close request (SIGTERM). Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target kvsetup

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KV_DRIVES="C=$work/drive_c"
mkdir -p "$work/drive_c"

echo "== starting kvsetup --hide"
./build-demo/kvsetup --hide 2>"$work/log" &
pid=$!
sleep 2
echo "== kvsetup is running (pid $pid):"
ps -o pid,stat,etime,cmd -p "$pid" || true
echo "== a second instance refuses to start (exit code 0):"
./build-demo/kvsetup --hide 2>>"$work/log"; echo "second instance exit code $?"
echo "== close request (SIGTERM)"
kill -TERM "$pid"
code=0; wait "$pid" || code=$?
echo "== kvsetup ended with exit code $code; its debug output:"
cat "$work/log"
exit "$code"
