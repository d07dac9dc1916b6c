#!/usr/bin/env bash
# Download benchmark inside the local stack: kvget (domain source + 2 IP sources), aria2c over
# the same three addresses (-x3 -s3 -k1M) and curl (one stream), on 256 MiB and 1 GiB files from
# nginx over HTTP and over HTTPS, five runs each in alternation. Prints a markdown table of the
# medians of wall time, CPU time (user + system) and peak resident memory, and the ratios to
# aria2c (CPU also to curl).
#
# Over HTTPS every tool verifies the server's certificate and name against the same bundle: the
# default store, which the stack extends with its test CA. kvget uses it as the product does;
# aria2c and curl are pointed at it explicitly.
#
# Usage: bench/kvget_vs_aria2.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: RUNS (default 5), SIZES_MIB (default "256 1024"), SCHEMES (default "http https").
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_in_stack "$@"

build=$(cd "${1:-$bench_root/build}" && pwd)
runs=${RUNS:-5}
sizes=${SIZES_MIB:-"256 1024"}
schemes=${SCHEMES:-"http https"}
kvget=$build/tools/kvget/kvget
host=dl.kavro.test
ips=(127.0.10.1 127.0.10.2)
work=$(mktemp -d /tmp/kvbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
[ -x "$kvget" ] || { echo "no kvget in $build" >&2; exit 1; }
bundle=$(curl-config --ca 2>/dev/null || true)
[ -n "$bundle" ] && [ -f "$bundle" ] || bundle=/etc/ssl/certs/ca-certificates.crt

run_tool() {
  local tool=$1 scheme=$2 name=$3 size=$4 target=$work/dl.bin
  rm -f "$target" "$target".*
  case $tool in
    kvget)
      bench_measure "$kvget" "$scheme://$host/$name" --out "$target" --size "$size" \
        --ips "${ips[0]};${ips[1]}" --quiet ;;
    aria2c)
      bench_measure aria2c -q -x3 -s3 -k1M --async-dns=false --allow-overwrite=true --auto-file-renaming=false \
        --file-allocation=none --check-certificate=true --ca-certificate="$bundle" -d "$work" -o dl.bin \
        "$scheme://$host/$name" "$scheme://${ips[0]}/$name" "$scheme://${ips[1]}/$name" ;;
    curl)
      bench_measure curl -sS --cacert "$bundle" -o "$target" "$scheme://$host/$name" ;;
  esac
  bench_check_md5 "$target" "$name"
}

echo "| scheme | size | tool | wall s | CPU s | peak MiB | wall ÷ aria2c | CPU ÷ aria2c | memory ÷ aria2c | CPU ÷ curl |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for mib in $sizes; do
  name=bench/f$mib.bin
  size=$((mib * 1024 * 1024))
  bench_served_file "$name" "$size"
  for scheme in $schemes; do
    declare -A wall=() cpu=() rss=()
    for ((i = 1; i <= runs; i++)); do
      for tool in kvget aria2c curl; do
        run_tool "$tool" "$scheme" "$name" "$size" >"$work/run.txt"
        read -r w c r <"$work/run.txt"
        wall[$tool]+="$w " cpu[$tool]+="$c " rss[$tool]+="$r "
      done
    done
    declare -A mw=() mc=() mr=()
    for tool in kvget aria2c curl; do
      mw[$tool]=$(bench_median <<<"${wall[$tool]}")
      mc[$tool]=$(bench_median <<<"${cpu[$tool]}")
      mr[$tool]=$(bench_median <<<"${rss[$tool]}")
    done
    for tool in kvget aria2c curl; do
      printf "| %s | %s MiB | %s | %.2f | %.2f | %.1f | %s | %s | %s | %s |\n" "$scheme" "$mib" "$tool" "${mw[$tool]}" \
        "${mc[$tool]}" "$(awk -v r="${mr[$tool]}" 'BEGIN { print r / 1024 }')" \
        "$(bench_ratio "${mw[$tool]}" "${mw[aria2c]}")" "$(bench_ratio "${mc[$tool]}" "${mc[aria2c]}")" \
        "$(bench_ratio "${mr[$tool]}" "${mr[aria2c]}")" "$(bench_ratio "${mc[$tool]}" "${mc[curl]}")"
    done
    unset wall cpu rss mw mc mr
  done
done
echo
echo "Medians of $runs runs per tool, alternating kvget, aria2c, curl in one run."
