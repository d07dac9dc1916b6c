#!/usr/bin/env bash
# Download benchmark inside the local stack: kvget (domain source + 2 IP sources), aria2c over
# the same three addresses (-x3 -s3 -k1M) and curl (one stream), on 256 MiB and 1 GiB files from
# nginx, five runs each in alternation. Prints wall time, CPU time (user + system) and peak
# resident memory as medians, and the ratios to aria2c.
#
# Usage: bench/kvget_vs_aria2.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: RUNS (default 5), SIZES_MIB (default "256 1024").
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
kvget=$build/tools/kvget/kvget
host=dl.kavro.test
ips=(127.0.10.1 127.0.10.2)
work=$(mktemp -d /tmp/kvbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
[ -x "$kvget" ] || { echo "no kvget in $build" >&2; exit 1; }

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
  local tool=$1 name=$2 size=$3 target=$work/dl.bin
  rm -f "$target" "$target".*
  case $tool in
    kvget)
      measure "$kvget" "http://$host/bench/$name" --out "$target" --size "$size" \
        --ips "${ips[0]};${ips[1]}" --quiet ;;
    aria2c)
      measure aria2c -q -x3 -s3 -k1M --async-dns=false --allow-overwrite=true --auto-file-renaming=false \
        --file-allocation=none -d "$work" -o dl.bin \
        "http://$host/bench/$name" "http://${ips[0]}/bench/$name" "http://${ips[1]}/bench/$name" ;;
    curl)
      measure curl -sS -o "$target" "http://$host/bench/$name" ;;
  esac
  local got
  got=$(md5sum "$target" | cut -d' ' -f1)
  [ "$got" = "$(cat "$KV_STACK_WWW/bench/$name.md5")" ] || { echo "$tool: wrong content" >&2; exit 1; }
}

mkdir -p "$KV_STACK_WWW/bench"
printf "%-6s %-7s %9s %9s %10s %8s %8s %8s\n" size tool wall_s cpu_s rss_mib wall/ar cpu/ar rss/ar
for mib in $sizes; do
  name=f$mib.bin
  size=$((mib * 1024 * 1024))
  head -c "$size" /dev/urandom >"$KV_STACK_WWW/bench/$name"
  md5sum "$KV_STACK_WWW/bench/$name" | cut -d' ' -f1 >"$KV_STACK_WWW/bench/$name.md5"
  declare -A wall=() cpu=() rss=()
  for ((i = 1; i <= runs; i++)); do
    for tool in kvget aria2c curl; do
      run_tool "$tool" "$name" "$size" >"$work/run.txt"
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
    awk -v s="${mib}MiB" -v t="$tool" -v w="${mw[$tool]}" -v c="${mc[$tool]}" -v r="${mr[$tool]}" \
      -v aw="${mw[aria2c]}" -v ac="${mc[aria2c]}" -v ar="${mr[aria2c]}" \
      'BEGIN { printf "%-6s %-7s %9.2f %9.2f %10.1f %8.2f %8.2f %8.2f\n", s, t, w, c, r / 1024, w / aw, (ac > 0 ? c / ac : 0), r / ar }'
  done
  rm -f "$KV_STACK_WWW/bench/$name"
  unset wall cpu rss mw mc mr
done
echo "runs per tool: $runs (alternating kvget, aria2c, curl); medians; ratios to aria2c"
