#!/usr/bin/env bash
# End-to-end run of the Windows programs under Wine against the local stack (nginx in the stack's
# namespace; Wine's server makes the sockets, so it is started inside the namespace, on a prefix
# of its own copied from the build's booted one):
#   - kvget.exe downloads a file from three sources, byte-identical,
#   - kvget.exe killed in the middle of a download, then the same command resumes it,
#   - kvget.exe gives up on a server whose answers do not fit (wrong length, refused range),
#   - the end-to-end gtests of kvget (the Linux test programs of the Linux build, with their
#     scripted servers) drive kvget.exe instead of the Linux kvget: hostile servers, file safety,
#     recovery, kill storms, a trickling source, the stack's edge sizes and resumes,
#   - kvsetup.exe --hide installs the Windows sample package (kvinstaller.exe and
#     KavroLauncher.exe, built from tools/sample) from the stack.
# Prints "N passed, N failed"; exits non-zero when a case failed.
#   tools/windows/e2e-windows.sh [build dir] [Linux build dir]   (default build-windows and build;
#                                                                  run from anywhere)
#   KV_E2E_BIG_MIB=256 also times a download of that size against the Linux kvget.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(cd "${1:-$root/build-windows}" && pwd)
linux=$(cd "${2:-$root/build}" 2>/dev/null && pwd || echo "${2:-$root/build}")

if [ "${KV_STACK_NAMESPACE:-}" != "inside" ]; then
  [ -e "$dir/wine/.kv-booted" ] || { echo "e2e-windows: no booted prefix in $dir/wine (run test-windows.sh first)" >&2; exit 1; }
  export KV_SAMPLE_PACKAGE=$dir/tools/sample/kvinstaller.exe
  # A run in which Wine's server crashed (exit 75, see the end) starts once more.
  rc=0
  "$root/tools/stack/run-in-stack.sh" bash "$here/e2e-windows.sh" "$dir" "$linux" || rc=$?
  if [ "$rc" = 75 ]; then
    echo "== windows e2e: Wine's server crashed during the run: it starts once more"
    rc=0
    "$root/tools/stack/run-in-stack.sh" bash "$here/e2e-windows.sh" "$dir" "$linux" || rc=$?
  fi
  exit "$rc"
fi

export WINEPREFIX=$KV_STACK_DIR/wine
export KV_WINEPREFIX=$WINEPREFIX WINEDEBUG=-all
cp -a "$dir/wine" "$WINEPREFIX"
rm -f "$WINEPREFIX/.kv-lock"
: >"$WINEPREFIX/wineserver.log"
# shellcheck source=wine-lib.sh
source "$here/wine-lib.sh"
trap end_wine EXIT
wineserver -p </dev/null >/dev/null 2>>"$WINEPREFIX/wineserver.log" || true
wine="$here/wine-run.sh"
kvget=$dir/tools/kvget/kvget.exe
drive_c=$WINEPREFIX/drive_c
work=$KV_STACK_DIR/e2e-windows
mkdir -p "$work" "$KV_STACK_WWW/e2e"
ips="127.0.10.1;127.0.10.2;127.0.10.3"
winpath() { echo "Z:${1//\//\\}"; }

passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    echo "[ ok ] $name"
    passed=$((passed + 1))
  else
    echo "[FAIL] $name"
    failed=$((failed + 1))
  fi
}
same_file() { cmp -s "$1" "$2"; }

# ---- three sources ------------------------------------------------------------------------------
head -c $((24 * 1024 * 1024 + 12345)) /dev/urandom >"$KV_STACK_WWW/e2e/win.bin"
size=$(stat -c %s "$KV_STACK_WWW/e2e/win.bin")
md5=$(md5sum <"$KV_STACK_WWW/e2e/win.bin" | cut -d' ' -f1)
rc=0
"$wine" "$kvget" http://dl.kavro.test/e2e/win.bin --out "$(winpath "$work/three.bin")" --size "$size" \
  --ips "$ips" --md5 "$md5" --quiet </dev/null >"$work/three.log" 2>&1 || rc=$?
check "kvget.exe: three sources, exit 0" test "$rc" = 0
[ "$rc" = 0 ] || sed 's/^/    /' "$work/three.log"
check "kvget.exe: three sources, byte-identical" same_file "$work/three.bin" "$KV_STACK_WWW/e2e/win.bin"
served=$(grep -c "/e2e/win.bin" "$KV_STACK_DIR/logs/nginx-access.log" || true)
# The domain's own address and the two pinned ones: three server addresses took requests.
addresses=$({ grep "/e2e/win.bin" "$KV_STACK_DIR/logs/nginx-access.log" || true; } | cut -d' ' -f2 | sort -u | wc -l)
check "kvget.exe: three server addresses served parts ($served requests, $addresses addresses)" test "$addresses" -ge 3

# ---- resume after a kill ------------------------------------------------------------------------
# The slow path keeps the download running; the kill lands while parts are on disk.
"$wine" "$kvget" http://dl.kavro.test/__slow/e2e/win.bin --out "$(winpath "$work/resume.bin")" --size "$size" \
  --ips "$ips" --quiet </dev/null >"$work/resume1.log" 2>&1 &
pid=$!
on_disk() { cat "$work"/resume.bin* 2>/dev/null | tr -d '\0' | wc -c; }  # bytes written, holes aside
for _ in $(seq 1 100); do
  [ "$(on_disk)" -gt 524288 ] && break
  sleep 0.1
done
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
partial=$(( $(on_disk) / 1024 ))
check "kvget.exe: killed with parts on disk (${partial:-0} KiB)" test "${partial:-0}" -gt 0
before=$(grep -c "/e2e/win.bin" "$KV_STACK_DIR/logs/nginx-access.log" || true)
rc=0
"$wine" "$kvget" http://dl.kavro.test/e2e/win.bin --out "$(winpath "$work/resume.bin")" --size "$size" \
  --ips "$ips" --md5 "$md5" --quiet </dev/null >"$work/resume2.log" 2>&1 || rc=$?
check "kvget.exe: resumed download, exit 0" test "$rc" = 0
check "kvget.exe: resumed download, byte-identical" same_file "$work/resume.bin" "$KV_STACK_WWW/e2e/win.bin"
# The resumed run asks for ranges that start past zero: it did not start over.
ranged=$(tail -n +"$((before + 1))" "$KV_STACK_DIR/logs/nginx-access.log" | grep "/e2e/win.bin" | grep -cE "bytes=[1-9]" || true)
check "kvget.exe: resumed run asked only for what was missing" test "$ranged" -gt 0

# ---- answers that do not fit --------------------------------------------------------------------
rc=0
"$wine" "$kvget" http://dl.kavro.test/e2e/win.bin --out "$(winpath "$work/short.bin")" --size "$((size + 4096))" \
  --ips "$ips" --retry 0 --quiet </dev/null >"$work/short.log" 2>&1 || rc=$?
check "kvget.exe: a file shorter than announced fails (exit $rc)" test "$rc" = 1
rc=0
"$wine" "$kvget" http://dl.kavro.test/e2e/missing.bin --out "$(winpath "$work/missing.bin")" --size 4096 \
  --ips "$ips" --retry 0 --quiet </dev/null >"$work/missing.log" 2>&1 || rc=$?
check "kvget.exe: a missing file fails (exit $rc)" test "$rc" = 1
rc=0
"$wine" "$kvget" http://dl.kavro.test/e2e/win.bin --out "$(winpath "$work/md5.bin")" --size "$size" \
  --ips "$ips" --md5 00000000000000000000000000000000 --retry 0 --quiet </dev/null >"$work/md5.log" 2>&1 || rc=$?
check "kvget.exe: a digest that does not match is exit 3 and no file" test "$rc" = 3 -a ! -e "$work/md5.bin"

# ---- the silent install -------------------------------------------------------------------------
mkdir -p "$drive_c/setup/bin"
cp "$dir/kvsetup.exe" "$drive_c/setup/bin/kvsetup.exe"
rm -rf "$drive_c/setup/KavroQelm" "$drive_c/ProgramData/KavroLaucher.ini"
rc=0
(cd "$drive_c/setup/bin" && "$wine" 'C:\setup\bin\kvsetup.exe' --hide </dev/null >"$work/kvsetup.log" 2>&1) || rc=$?
check "kvsetup.exe --hide: exit 0" test "$rc" = 0
check "kvsetup.exe --hide: launcher unpacked" same_file "$drive_c/setup/KavroQelm/KavroLauncher.exe" "$dir/tools/sample/KavroLauncher.exe"
check "kvsetup.exe --hide: launcher record written" grep -q 'InstallPath=C:\\setup\\KavroQelm\\KavroLauncher.exe' "$drive_c/ProgramData/KavroLaucher.ini"
check "kvsetup.exe --hide: the package is deleted after the install" test ! -e "$drive_c/setup/KavroQelm/kvinstaller.exe"

# ---- the end-to-end gtests against kvget.exe ------------------------------------------------------
# KV_E2E_KVGET_EXE makes kvget.exe the kvget under test. Its sockets are made by the wineserver,
# which runs in this namespace: the tests stay here instead of entering namespaces of their own,
# so the programs run one after the other.
gtests=(e2e_HostileAnswerTest e2e_FileSafetyTest e2e_KvgetRecoveryTest e2e_ResumeDurabilityTest
        e2e_SlowSourceTest e2e_KvgetStackTest)
# Cases left out of this run, with the reason (none at present).
left_out=()
filter=-
for entry in "${left_out[@]}"; do
  echo "left out under Wine: ${entry%%|*}: ${entry#*|}"
  filter="$filter${entry%%|*}:"
done
for gtest in "${gtests[@]}"; do
  program=$linux/tests/$gtest
  if [ ! -x "$program" ]; then
    check "$gtest against kvget.exe (no $program: build the Linux tests first)" false
    continue
  fi
  started=$(date +%s)
  rc=0
  KV_E2E_KVGET_EXE=$kvget "$program" --gtest_filter="$filter" </dev/null >"$work/$gtest.log" 2>&1 || rc=$?
  ran=$(grep -c '^\[       OK \]' "$work/$gtest.log" || true)
  check "$gtest against kvget.exe: $ran passed in $(( $(date +%s) - started )) s" test "$rc" = 0
  [ "$rc" = 0 ] || { grep -E '^\[  FAILED  \]|Failure$' -A6 "$work/$gtest.log" || true; } | head -60
done

# ---- a figure: the large download against the Linux kvget ---------------------------------------
if [ -n "${KV_E2E_BIG_MIB:-}" ]; then
  head -c $((KV_E2E_BIG_MIB * 1024 * 1024)) /dev/urandom >"$KV_STACK_WWW/e2e/big.bin"
  big=$(stat -c %s "$KV_STACK_WWW/e2e/big.bin")
  start=$(date +%s.%N)
  "$wine" "$kvget" http://dl.kavro.test/e2e/big.bin --out "$(winpath "$work/big-win.bin")" --size "$big" --ips "$ips" --quiet </dev/null
  mid=$(date +%s.%N)
  "$linux/tools/kvget/kvget" http://dl.kavro.test/e2e/big.bin --out "$work/big-linux.bin" --size "$big" --ips "$ips" --quiet </dev/null
  end=$(date +%s.%N)
  cmp "$work/big-win.bin" "$KV_STACK_WWW/e2e/big.bin" && cmp "$work/big-linux.bin" "$KV_STACK_WWW/e2e/big.bin" && echo "identical"
  echo "figure: ${KV_E2E_BIG_MIB} MiB from three sources: kvget.exe under Wine $(echo "$mid - $start" | bc) s, Linux kvget $(echo "$end - $mid" | bc) s"
fi

echo "windows e2e: $passed passed, $failed failed"
# Wine 8.0's server now and then dies of a segmentation fault (tools/windows/test-windows.sh); a
# failed run in which it did is told apart from a failed program.
if [ "$failed" != 0 ] && grep -q 'wineserver crashed' "$WINEPREFIX/wineserver.log"; then
  echo "windows e2e: Wine's server crashed during the run"
  exit 75
fi
[ "$failed" = 0 ]
