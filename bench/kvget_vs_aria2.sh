#!/usr/bin/env bash
# Download benchmark inside the local stack: kvget (domain source + 2 IP sources), aria2c over
# the same three addresses (-x3 -s3 -k1M) and curl (one stream), on 256 MiB and 1 GiB files from
# nginx over HTTP and over HTTPS, five runs each in alternation. Prints wall time, CPU time
# (user + system) and peak resident memory as medians, and the ratios to aria2c (and CPU to curl).
#
# Over HTTPS every tool verifies the server's certificate and name against the same bundle: the
# default store, which the stack extends with its test CA. kvget uses it as the product does;
# aria2c and curl are pointed at it explicitly.
#
# Usage: bench/kvget_vs_aria2.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: RUNS (default 5), SIZES_MIB (default "256 1024"), SCHEMES (default "http https").
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build}
build=$(cd "$build" && pwd)

if [ "${KV_IN_STACK:-}" != 1 ]; then
  exec "$root/tools/stack/run-in-stack.sh" bash "$here/kvget_vs_aria2.sh" "$build"
fi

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

# One measured run: "wall cpu rss_kib" on stdout; the tool's exit code must be 0.
measure() {
  local out=$work/time.txt
  /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>"$work/tool.err" || {
    echo "failed: $*" >&2
    tail -5 "$work/tool.err" >&2
    exit 1
  }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_tool() {
  local tool=$1 scheme=$2 name=$3 size=$4 target=$work/dl.bin
  rm -f "$target" "$target".*
  case $tool in
    kvget)
      measure "$kvget" "$scheme://$host/bench/$name" --out "$target" --size "$size" \
        --ips "${ips[0]};${ips[1]}" --quiet ;;
    aria2c)
      measure aria2c -q -x3 -s3 -k1M --async-dns=false --allow-overwrite=true --auto-file-renaming=false \
        --file-allocation=none --check-certificate=true --ca-certificate="$bundle" -d "$work" -o dl.bin \
        "$scheme://$host/bench/$name" "$scheme://${ips[0]}/bench/$name" "$scheme://${ips[1]}/bench/$name" ;;
    curl)
      measure curl -sS --cacert "$bundle" -o "$target" "$scheme://$host/bench/$name" ;;
  esac
  local got
  got=$(md5sum "$target" | cut -d' ' -f1)
  [ "$got" = "$(cat "$KV_STACK_WWW/bench/$name.md5")" ] || { echo "$tool: wrong content" >&2; exit 1; }
}

mkdir -p "$KV_STACK_WWW/bench"
printf "%-6s %-6s %-7s %9s %9s %10s %8s %8s %8s %9s\n" scheme size tool wall_s cpu_s rss_mib wall/ar cpu/ar rss/ar cpu/curl
for mib in $sizes; do
  name=f$mib.bin
  size=$((mib * 1024 * 1024))
  head -c "$size" /dev/urandom >"$KV_STACK_WWW/bench/$name"
  md5sum "$KV_STACK_WWW/bench/$name" | cut -d' ' -f1 >"$KV_STACK_WWW/bench/$name.md5"
  for scheme in $schemes; do
    declare -A wall=() cpu=() rss=()
    for ((i = 1; i <= runs; i++)); do
      for tool in kvget aria2c curl; do
        run_tool "$tool" "$scheme" "$name" "$size" >"$work/run.txt"
        read -r w c r <"$work/run.txt"
        wall[$tool]+="$w "
        cpu[$tool]+="$c "
        rss[$tool]+="$r "
      done
    done
    declare -A mw=() mc=() mr=()
    for tool in kvget aria2c curl; do
      mw[$tool]=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | median)
      mc[$tool]=$(tr ' ' '\n' <<<"${cpu[$tool]}" | grep . | median)
      mr[$tool]=$(tr ' ' '\n' <<<"${rss[$tool]}" | grep . | median)
    done
    for tool in kvget aria2c curl; do
      awk -v p="$scheme" -v s="${mib}MiB" -v t="$tool" -v w="${mw[$tool]}" -v c="${mc[$tool]}" -v r="${mr[$tool]}" \
        -v aw="${mw[aria2c]}" -v ac="${mc[aria2c]}" -v ar="${mr[aria2c]}" -v cc="${mc[curl]}" \
        'BEGIN { printf "%-6s %-6s %-7s %9.2f %9.2f %10.1f %8.2f %8.2f %8.2f %9.2f\n", p, s, t, w, c, r / 1024,
                 w / aw, (ac > 0 ? c / ac : 0), r / ar, (cc > 0 ? c / cc : 0) }'
    done
    unset wall cpu rss mw mc mr
  done
  rm -f "$KV_STACK_WWW/bench/$name"
done
echo "runs per tool: $runs (alternating kvget, aria2c, curl); medians; ratios to aria2c, CPU also to curl"
