#!/usr/bin/env bash
# The whole silent install against the local stack, as a player's machine runs it: kvsetup --hide
# from C:\Kavro\setup fetches the install information, downloads the sample package from its
# sources, checks and runs it, starts the launcher and uploads the statistics. Prints medians of:
#   - time from start to the first package byte (nginx's timing log) and to the launcher's start
#     (the sample launcher's record), and to kvsetup's exit; CPU time and peak memory;
#   - idle CPU of a running kvsetup, hidden: the install-information addresses down, so it waits
#     and retries; and with its window shown (page 0, waiting for the user) on a private Xvfb
#     display, then the peak memory of an install through that window (one click).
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

# The window on a private Xvfb display: idle CPU at page 0 (waiting for the user), then a click
# on the one-click install button and the install to its end; "idle_percent rss_kib", or nothing
# when there is no Xvfb or xdotool here.
shown_install() {
  command -v Xvfb >/dev/null && command -v xdotool >/dev/null || return 0
  local n=$((90 + RANDOM % 100))
  while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  local drive
  drive=$(fresh_drive)
  DISPLAY=":$n" KV_DRIVES="C=$drive" TMPDIR=$work/tmp /usr/bin/time -f "%M" -o "$work/shown.time" \
    "$drive/Kavro/setup/kvsetup" 2>/dev/null &
  local timer=$!
  local window
  window=$(DISPLAY=":$n" timeout 30 xdotool search --sync --onlyvisible --name "$(grep -m1 '^WINDOW_TITLE' \
    "$bench_root/deploy/default.settings" | sed 's/^[^=]*= *//')" | head -1) || true
  local pid
  pid=$(pgrep -P "$timer" | head -1)
  if [ -n "$window" ] && [ -n "$pid" ]; then
    sleep 2
    local idle
    idle=$(idle_cpu_percent "$pid")
    # The one-click install button's centre in the main window's layout (540 x 355).
    eval "$(DISPLAY=":$n" xdotool getwindowgeometry --shell "$window")"
    DISPLAY=":$n" xdotool mousemove --sync $((X + 270)) $((Y + 226)) click 1
    if timeout 120 tail --pid="$timer" -f /dev/null; then
      echo "$idle $(cat "$work/shown.time")"
    fi
  fi
  kill "$timer" "$pid" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}

first=() launcher=() ended=() cpu=() rss=()
for ((i = 1; i <= runs; i++)); do
  read -r f l w c r < <(hidden_install)
  first+=("$f") launcher+=("$l") ended+=("$w") cpu+=("$c") rss+=("$r")
done
idle_hidden=$(hidden_idle)
read -r idle_shown rss_shown < <(shown_install) || true

echo "| silent install (kvsetup --hide) | median |"
echo "|---|---|"
printf "| start → first package byte | %.2f s |\n" "$(bench_median <<<"${first[*]}")"
printf "| start → launcher started | %.2f s |\n" "$(bench_median <<<"${launcher[*]}")"
printf "| start → kvsetup ended (statistics uploaded) | %.2f s |\n" "$(bench_median <<<"${ended[*]}")"
printf "| CPU time | %.2f s |\n" "$(bench_median <<<"${cpu[*]}")"
printf "| peak memory | %.1f MiB |\n" "$(awk -v r="$(bench_median <<<"${rss[*]}")" 'BEGIN { print r / 1024 }')"
printf "| idle CPU, hidden, waiting for the install information (%s s) | %s %% of a core |\n" "$idle_seconds" "$idle_hidden"
if [ -n "${idle_shown:-}" ]; then
  printf "| idle CPU, window shown at its first page (%s s) | %s %% of a core |\n" "$idle_seconds" "$idle_shown"
  printf "| peak memory, install through the window | %.1f MiB |\n" "$(awk -v r="$rss_shown" 'BEGIN { print r / 1024 }')"
else
  echo "| window shown | not measured (no Xvfb or xdotool, or the window did not appear or end) |"
fi
echo
echo "Package $package_bytes bytes from the stack's sources; medians of $runs installs."
