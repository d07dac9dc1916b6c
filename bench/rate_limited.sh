#!/usr/bin/env bash
# Servers that limit each connection to 10 MB/s (port 8010 of the local stack's nginx): kvget
# with its three sources (domain + 2 IP sources) against kvget with the domain source alone (the
# ratio should approach 3) and against aria2c with one connection to each of the same three
# servers. Prints a markdown table of medians.
#
# Usage: bench/rate_limited.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: RUNS (default 5), SIZE_MIB (default 128).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_in_stack "$@"

build=$(cd "${1:-$bench_root/build}" && pwd)
runs=${RUNS:-5}
mib=${SIZE_MIB:-128}
kvget=$build/tools/kvget/kvget
[ -x "$kvget" ] || { echo "no kvget in $build" >&2; exit 1; }
work=$(mktemp -d /tmp/kvbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
name=bench/limited$mib.bin
size=$((mib * 1024 * 1024))
url_path=/$name
port=8010
bench_served_file "$name" "$size"

run_case() {
  local target=$work/dl.bin
  rm -f "$target" "$target".*
  case $1 in
    kvget-3) bench_measure "$kvget" "http://dl.kavro.test:$port$url_path" --out "$target" --size "$size" \
               --ips "127.0.10.1;127.0.10.2" --quiet ;;
    kvget-1) bench_measure "$kvget" "http://dl.kavro.test:$port$url_path" --out "$target" --size "$size" --quiet ;;
    aria2c-3) bench_measure aria2c -q -x1 -s3 -k1M --async-dns=false --allow-overwrite=true --auto-file-renaming=false \
                --file-allocation=none -d "$work" -o dl.bin "http://dl.kavro.test:$port$url_path" \
                "http://127.0.10.1:$port$url_path" "http://127.0.10.2:$port$url_path" ;;
  esac
  bench_check_md5 "$target" "$name"
}

cases="kvget-3 kvget-1 aria2c-3"
declare -A wall=() cpu=()
for ((i = 1; i <= runs; i++)); do
  for c in $cases; do
    run_case "$c" >"$work/run.txt"
    read -r w u _ <"$work/run.txt"
    wall[$c]+="$w " cpu[$c]+="$u "
  done
done
declare -A mw=()
for c in $cases; do mw[$c]=$(bench_median <<<"${wall[$c]}"); done
echo "| case | wall s | CPU s | MB/s | wall ÷ kvget with 3 sources |"
echo "|---|---|---|---|---|"
for c in $cases; do
  label=$c
  case $c in
    kvget-3) label="kvget, 3 sources" ;;
    kvget-1) label="kvget, domain source only" ;;
    aria2c-3) label="aria2c, 1 connection to each of 3 servers" ;;
  esac
  printf "| %s | %.2f | %.2f | %.1f | %s |\n" "$label" "${mw[$c]}" "$(bench_median <<<"${cpu[$c]}")" \
    "$(awk -v s="$size" -v w="${mw[$c]}" 'BEGIN { print s / w / 1e6 }')" "$(bench_ratio "${mw[$c]}" "${mw[kvget-3]}")"
done
echo
echo "$mib MiB, each connection limited to 10 MB/s; medians of $runs runs, cases alternating in one run."
