#!/usr/bin/env bash
# The demo's steps, run inside the local stack by tools/demo.sh.
set -euo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KV_DRIVES="C=$work/drive_c" TMPDIR="$work"
mkdir -p "$work/drive_c"

echo "== starting kvsetup --hide"
"$exe" --hide 2>"$work/log" &
pid=$!
for _ in $(seq 100); do grep -q "OnSpareDNSResult" "$work/log" && break; sleep 0.1; done
echo "== kvsetup is running (pid $pid):"
ps -o pid,stat,etime,cmd -p "$pid" || true
echo "== a second instance refuses to start (exit code 0):"
code=0; "$exe" 2>"$work/second.log" || code=$?
echo "second instance exit code $code: $(cat "$work/second.log")"
echo "== close request (SIGTERM)"
kill -TERM "$pid"
code=0; wait "$pid" || code=$?
echo "== kvsetup ended with exit code $code; its debug output:"
cat "$work/log"
exit "$code"
