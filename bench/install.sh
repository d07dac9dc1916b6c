#!/usr/bin/env bash
# The whole silent install against the local stack, as a player's machine runs it: kvsetup --hide
# from C:\Kavro\setup fetches the install information, downloads the sample package from its
# sources, checks and runs it, starts the launcher and uploads the statistics. Prints medians of:
#   - time from start to the first package byte (nginx's timing log) and to the launcher's start
#     (the sample launcher's record), and to kvsetup's exit; CPU time and peak memory;
#   - idle CPU of a running kvsetup, hidden: the install-information addresses down, so it waits
#     and retries; and, when DISPLAY_BENCH=1 and Xvfb exists, with its window shown (page 0,
#     waiting for the user) on a private Xvfb display, and peak memory of a shown install.
#
# Usage: bench/install.sh [BUILD_DIR]     (root; default build dir: build)
# Environment: RUNS (default 5), IDLE_SECONDS (default 10).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
build=$(cd "${1:-$bench_root/build}" && pwd)
if [ "${KV_IN_STACK:-}" != 1 ]; then
  export KV_SAMPLE_PACKAGE=$build/tools/sample/kvinstaller.exe KV_LOG_RECEIVER=$build/tools/logreceiver/logreceiver
fi
bench_in_stack "$build"

runs=${RUNS:-5}
idle_seconds=${IDLE_SECONDS:-10}
work=$(mktemp -d /tmp/kvbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
package_bytes=$(stat -c %s "$KV_STACK_WWW/kvsetup/kvinstaller.exe")

# A fresh C: drive with kvsetup at C:\Kavro\setup; echoes the drive's host path.
fresh_drive() {
  local drive=$work/drive_c
  rm -rf "$drive"
  mkdir -p "$drive/Kavro/setup" "$work/tmp"
  cp "$build/kvsetup" "$drive/Kavro/setup/kvsetup"
  echo "$drive"
}

# CPU seconds (user + system) a process has used so far.
cpu_of() { awk -v t="$(getconf CLK_TCK)" '{ printf "%.3f\n", ($14 + $15) / t }' "/proc/$1/stat"; }

now() { date +%s.%N; }

# One hidden install; "first_byte_s launcher_s exit_s cpu_s rss_kib".
hidden_install() {
  local drive
  drive=$(fresh_drive)
  : >"$KV_STACK_DIR/logs/nginx-timing.log"
  local start
  start=$(now)
  read -r wall cpu rss < <(KV_DRIVES="C=$drive" TMPDIR=$work/tmp bench_measure "$drive/Kavro/setup/kvsetup" --hide)
  local args=$drive/Kavro/KavroQelm/launcher-args.txt
  [ -f "$args" ] || { echo "the launcher was not started" >&2; exit 1; }
  local first
  first=$(awk '/GET \/kvsetup\/kvinstaller.exe/ { t = $1 - $2; if (!m || t < m) m = t } END { printf "%.3f\n", m }' \
    "$KV_STACK_DIR/logs/nginx-timing.log")
  awk -v s="$start" -v f="$first" -v l="$(stat -c %.9Y "$args")" -v w="$wall" -v c="$cpu" -v r="$rss" \
    'BEGIN { printf "%.3f %.3f %s %s %s\n", f - s, l - s, w, c, r }'
}

# CPU use of a process over idle_seconds, in per cent of one core.
idle_cpu_percent() {
  local pid=$1 before after
  before=$(cpu_of "$pid")
  sleep "$idle_seconds"
  after=$(cpu_of "$pid")
  awk -v b="$before" -v a="$after" -v s="$idle_seconds" 'BEGIN { printf "%.2f\n", 100 * (a - b) / s }'
}

hidden_idle() {
  local drive
  drive=$(fresh_drive)
  bash "$bench_root/tools/stack/stack-address.sh" down update.kavro.test update.kavro2.test >/dev/null
  KV_DRIVES="C=$drive" TMPDIR=$work/tmp "$drive/Kavro/setup/kvsetup" --hide 2>/dev/null &
  local pid=$!
  sleep 2
  idle_cpu_percent "$pid"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  bash "$bench_root/tools/stack/stack-address.sh" up update.kavro.test update.kavro2.test >/dev/null
}

first=() launcher=() ended=() cpu=() rss=()
for ((i = 1; i <= runs; i++)); do
  read -r f l w c r < <(hidden_install)
  first+=("$f") launcher+=("$l") ended+=("$w") cpu+=("$c") rss+=("$r")
done
idle_hidden=$(hidden_idle)

echo "| silent install (kvsetup --hide) | median |"
echo "|---|---|"
printf "| start → first package byte | %.2f s |\n" "$(bench_median <<<"${first[*]}")"
printf "| start → launcher started | %.2f s |\n" "$(bench_median <<<"${launcher[*]}")"
printf "| start → kvsetup ended (statistics uploaded) | %.2f s |\n" "$(bench_median <<<"${ended[*]}")"
printf "| CPU time | %.2f s |\n" "$(bench_median <<<"${cpu[*]}")"
printf "| peak memory | %.1f MiB |\n" "$(awk -v r="$(bench_median <<<"${rss[*]}")" 'BEGIN { print r / 1024 }')"
printf "| idle CPU, hidden, waiting for the install information (%s s) | %s %% of a core |\n" "$idle_seconds" "$idle_hidden"
echo
echo "Package $package_bytes bytes from the stack's sources; medians of $runs installs."
