#!/usr/bin/env bash
# Crash soak of real installs: the real kvsetup --hide against the local stack, which serves a
# large sample package. Each round starts from an empty install directory, SIGKILLs kvsetup (and
# the kvinstaller.exe it started, if any) at a random moment of one phase of the install (the
# phases take turns: download, check of the package, install by the package, hand-off to the
# launcher), then runs kvsetup again to its end. A round ends
# right when that run exits 0, the launcher is installed and every packed file (the large one
# included) is there with the packed bytes. Prints one line per round and a summary: rounds right,
# package bytes the servers sent against rounds x package size, and the time taken.
#
# Usage: bash bench/install-soak.sh [ROUNDS] [PACKAGE_MIB]      (default 50 rounds, 256 MiB)
# Environment: KV_BUILD_DIR (default build; kvsetup and kvsample_package are built there),
#   KV_SOAK_DIR (work directory, kept; default a temporary one, removed), KV_SOAK_SEED (random
#   seed, default the time). Root only (namespaces). Exit 0 when every round ended right.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-50}
mib=${2:-256}

if [ "${KV_SOAK_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "install-soak: needs root (process-id, mount and network namespaces)" >&2; exit 77; }
  build=${KV_BUILD_DIR:-build}
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  build=$(cd "$build" && pwd)
  cmake --build "$build" -j "$(nproc)" --target kvsetup kvsample_package logreceiver >/dev/null
  work=${KV_SOAK_DIR:-}
  if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/kv-soak.XXXXXX)
    trap 'rm -rf "$work"' EXIT
  fi
  mkdir -p "$work/pad/bin"
  package=$work/kvinstaller.exe
  cp "$build/tools/sample/kvinstaller.exe" "$package"
  # The sample package grows by one stored file of incompressible bytes; zip keeps the program
  # in front of the archive and the offsets right, so the package stays a package.
  pad=$((mib * 1048576 - $(stat -c %s "$package") - 200))
  [ "$pad" -gt 0 ] || { echo "install-soak: $mib MiB is smaller than the sample package" >&2; exit 2; }
  openssl enc -aes-128-ctr -nosalt -K 6b6176726f2d736f616b2d7061646469 -iv 0 -in /dev/zero 2>/dev/null \
    | head -c "$pad" >"$work/pad/bin/kvpad.dat" || true  # openssl ends by SIGPIPE
  [ "$(stat -c %s "$work/pad/bin/kvpad.dat")" = "$pad" ] || { echo "install-soak: cannot make the padding" >&2; exit 1; }
  (cd "$work/pad" && zip -q -0 -X "$package" bin/kvpad.dat)
  zip -q -A "$package"
  unzip -tq "$package" >/dev/null
  cp "$build/kvsetup" "$work/kvsetup"
  cp "$build/tools/sample/KavroLauncher.exe" "$work/KavroLauncher.exe"
  echo "install-soak: $rounds rounds, package $(stat -c %s "$package") bytes, seed ${KV_SOAK_SEED:-time}"
  # A process-id namespace of its own: kvsetup ends every kvinstaller.exe it can see.
  # The statistics post is answered, so no run waits out its retries.
  # The stack's work directory (its access log among it) stays in the soak's.
  KV_STACK_DIR=$work/stack KV_SOAK_INNER=1 KV_SOAK_WORK=$work KV_SAMPLE_PACKAGE=$package KV_LOG_RECEIVER=$build/tools/logreceiver/logreceiver \
    unshare --pid --fork --mount-proc --kill-child -- tools/stack/run-in-stack.sh bash "$0" "$rounds" "$mib"
  exit $?
fi

# ---- inside the stack ----
work=$KV_SOAK_WORK
package=$KV_SAMPLE_PACKAGE
RANDOM=${KV_SOAK_SEED:-$(date +%s)}
drive=$work/drive_c
install_dir=$drive/setup/KavroQelm
exe=$drive/setup/bin/kvsetup
log_dir=$work/logs
access_log=$KV_STACK_DIR/logs/nginx-access.log
mkdir -p "$log_dir"

now_ms() { date +%s%3N; }
# Sleeps a random part (0..1) of ms milliseconds.
sleep_part() { local ms=$(( $1 * RANDOM / 32768 )); sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"; }
# The kvinstaller.exe started by kvsetup (pid $1), if any: the install thread's child. Builtins
# only, so that polling does not slow the run it watches.
package_child() {
  local list kid name kids
  for list in /proc/"$1"/task/*/children; do
    kids=()
    # A thread may end between the listing and the read; the list has no line end.
    read -r -a kids 2>/dev/null <"$list" || true
    for kid in "${kids[@]}"; do
      read -r name 2>/dev/null </proc/"$kid"/comm || continue
      [ "$name" = kvinstaller.exe ] && { echo "$kid"; return 0; }
    done
  done
  return 0
}
download_started() { [ -e "$install_dir/kvinstaller.exe.kvdt" ]; }
package_placed() { [ -f "$install_dir/kvinstaller.exe" ]; }
unpack_started() { [ -n "$(package_child "$1")" ] || [ -d "$install_dir/bin" ]; }
unpack_ended() { [ -f "$drive/ProgramData/KavroLaucher.ini" ] && [ -z "$(package_child "$1")" ]; }
# The phase a kvsetup run (pid $1) is in now.
phase_of() {
  if unpack_ended "$1"; then echo hand-off
  elif unpack_started "$1"; then echo install
  elif package_placed; then echo check
  else echo download; fi
}

fresh_drive() {
  rm -rf "$drive" "$work/tmp"
  mkdir -p "$drive/setup/bin" "$work/tmp"
  cp "$work/kvsetup" "$exe"
}

start_kvsetup() {  # $1: log file; sets pid
  KV_DRIVES="C=$drive" TMPDIR="$work/tmp" "$exe" --hide >"$1" 2>&1 &
  pid=$!
}

# Waits up to $2 seconds for the command $1 to succeed (polls every 10 ms).
wait_until() {
  local end=$(( $(now_ms) + $2 * 1000 ))
  until eval "$1"; do
    [ "$(now_ms)" -lt "$end" ] || return 1
    sleep 0.005
  done
}

package_bytes() {  # body bytes the servers sent for the package so far
  # %.0f: mawk's %d stops at 2^31 - 1.
  awk -F'"' '$2 ~ /kvinstaller\.exe/ { split($3, f, " "); sum += f[2] } END { printf "%.0f\n", sum }' "$access_log"
}

check_installed() {  # $1: exit code of the final run
  [ "$1" = 0 ] || { echo "final run exited $1"; return 1; }
  cmp -s "$install_dir/KavroLauncher.exe" "$work/KavroLauncher.exe" || { echo "launcher missing or wrong"; return 1; }
  grep -q 'InstallPath=C:\\setup\\KavroQelm\\KavroLauncher.exe' "$drive/ProgramData/KavroLaucher.ini" 2>/dev/null \
    || { echo "no launcher record"; return 1; }
  local name
  for name in "${!packed[@]}"; do
    [ -f "$install_dir/$name" ] && [ "$(md5sum <"$install_dir/$name")" = "${packed[$name]}" ] \
      || { echo "$name differs from the packed one"; return 1; }
  done
  [ ! -e "$install_dir/kvinstaller.exe" ] || { echo "package left behind"; return 1; }
}

declare -A packed=()
while read -r name; do
  case $name in */) continue ;; esac
  packed[$name]=$(unzip -p "$package" "$name" | md5sum)
done < <(unzip -Z1 "$package")

# Calibration: one uninterrupted run gives each phase's length, so kills land inside them.
fresh_drive
start=$(now_ms)
start_kvsetup "$log_dir/calibration.log"
alive='kill -0 $pid 2>/dev/null'
wait_until "download_started || ! $alive" 600 || true
fetching=$(now_ms)
wait_until "package_placed || ! $alive" 600 || true
placed=$(now_ms)
wait_until "unpack_started \$pid || ! $alive" 600 || true
unpacking=$(now_ms)
wait_until "unpack_ended \$pid || ! $alive" 600 || true
unpacked=$(now_ms)
code=0
wait "$pid" || code=$?
ended=$(now_ms)
if ! why=$(check_installed "$code"); then
  echo "install-soak: the uninterrupted install failed: $why (log $log_dir/calibration.log)" >&2
  exit 1
fi
declare -A length=([download]=$((placed - fetching)) [check]=$((unpacking - placed)) [install]=$((unpacked - unpacking))
                   [hand-off]=$((ended - unpacked)))
echo "calibration: download ${length[download]} ms, check ${length[check]} ms, install ${length[install]} ms," \
  "hand-off ${length[hand-off]} ms"
bytes_before=$(package_bytes)
size=$(stat -c %s "$package")

phases=(download check install hand-off)
right=0
declare -A landed=()
soak_start=$(now_ms)
for ((round = 1; round <= rounds; round++)); do
  fresh_drive
  wanted=${phases[$(( (round - 1) % 4 ))]}
  start_kvsetup "$log_dir/round-$round-killed.log"
  case $wanted in
    download) wait_until "download_started || ! $alive" 600 || true ;;
    check) wait_until "package_placed || ! $alive" 600 || true ;;
    install) wait_until "unpack_started \$pid || ! $alive" 600 || true ;;
    hand-off) wait_until "unpack_ended \$pid || ! $alive" 600 || true ;;
  esac
  sleep_part "${length[$wanted]}"
  if kill -0 "$pid" 2>/dev/null; then
    phase=$(phase_of "$pid")
    child=$(package_child "$pid")
    kill -KILL "$pid" 2>/dev/null || true
    [ -z "$child" ] || kill -KILL "$child" 2>/dev/null || true
  else
    phase=ended
  fi
  wait "$pid" 2>/dev/null || true
  # A killed kvinstaller.exe is gone before the next run starts.
  [ -z "${child:-}" ] || wait_until '! kill -0 $child 2>/dev/null' 10 || true
  landed[$phase]=$(( ${landed[$phase]:-0} + 1 ))
  start_kvsetup "$log_dir/round-$round-final.log"
  code=0
  wait "$pid" || code=$?
  if why=$(check_installed "$code"); then
    right=$((right + 1))
    echo "round $round: killed in $phase (aimed at $wanted): right"
  else
    echo "round $round: killed in $phase (aimed at $wanted): WRONG: $why (logs $log_dir/round-$round-*.log)"
  fi
done
elapsed=$(( $(now_ms) - soak_start ))
fetched=$(( $(package_bytes) - bytes_before ))
echo "kills landed: download ${landed[download]:-0}, check ${landed[check]:-0}, install ${landed[install]:-0}," \
  "hand-off ${landed[hand-off]:-0}, after the end ${landed[ended]:-0}"
echo "package bytes sent: $fetched for $rounds rounds of $size ($(awk -v f="$fetched" -v s="$size" -v r="$rounds" 'BEGIN { printf "%.3f", f / (s * r) }') x)"
echo "time: $((elapsed / 1000)) s"
echo "rounds right: $right of $rounds"
[ "$right" = "$rounds" ]
