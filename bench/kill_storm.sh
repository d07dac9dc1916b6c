#!/usr/bin/env bash
# A storm of SIGKILLs: kvget downloads from three sources limited to 128 KB/s per connection
# (the stack's /__slow/ path) and is killed at a random moment every 1-3 s, then started again
# with the same command, until one run completes. Prints the bytes the servers sent against the
# file's size, and the extra bytes per kill in seconds of transfer.
#
# Usage: bench/kill_storm.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: SIZE_MIB (default 8), KILLS (default 20).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_in_stack "$@"

build=$(cd "${1:-$bench_root/build}" && pwd)
mib=${SIZE_MIB:-8}
kills_wanted=${KILLS:-20}
kvget=$build/tools/kvget/kvget
work=$(mktemp -d /tmp/kvbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
name=bench/storm$mib.bin
size=$((mib * 1024 * 1024))
bench_served_file "$name" "$size"
rate=$((3 * 128 * 1024))  # three connections at 128 KB/s
: >"$KV_STACK_DIR/logs/nginx-access.log"

# Started in the background, the function's subshell becomes kvget itself, so the kill reaches it.
run() {
  exec "$kvget" "http://dl.kavro.test/__slow/$name" --out "$work/dl.bin" --size "$size" --ips "127.0.10.1;127.0.10.2" \
    --quiet --retry 0 2>>"$work/kvget.log"
}

kills=0
start=$(date +%s.%N)
while [ "$kills" -lt "$kills_wanted" ]; do
  run &
  pid=$!
  sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 1 + 2 * r / 32767 }')"
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    kills=$((kills + 1))
  else
    wait "$pid" || { echo "kvget failed; see its log" >&2; tail -5 "$work/kvget.log" >&2; exit 1; }
    break
  fi
done
[ -f "$work/dl.bin" ] || (run) || { echo "the last run failed" >&2; exit 1; }
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
bench_check_md5 "$work/dl.bin" "$name"
sent=$(bench_bytes_sent "/__slow/$name")
extra=$((sent - size))
echo "| file | kills | bytes sent | ÷ file size | extra bytes per kill | in seconds of transfer at 3 × 128 KB/s | wall s |"
echo "|---|---|---|---|---|---|---|"
awk -v mib="$mib" -v k="$kills" -v s="$sent" -v f="$size" -v x="$extra" -v r="$rate" -v w="$elapsed" 'BEGIN {
  per = k > 0 ? x / k : 0
  printf "| %d MiB | %d | %d | %.2f | %.0f | %.2f | %s |\n", mib, k, s, s / f, per, per / r, w }'
echo
echo "Kills at random moments 1-3 s apart; each restart is the same command (the resume data continues it)."
