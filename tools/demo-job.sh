#!/usr/bin/env bash
# The demo's steps, run inside the local stack by tools/demo.sh: kvsetup copied to a folder on the
# C: drive of a private drive table, started in silent mode; then what it did: the exit code, the
# install directory, the channel file, the launcher's recorded command line, the download's
# sources and the statistics record the log receiver verified.
# With --window as the second argument kvsetup shows its window instead (the user installs), and
# the install directory is the one the launcher record names afterwards.
set -euo pipefail
exe=$1
mode=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
drive_c=$work/drive_c
export KV_DRIVES="C=$drive_c" TMPDIR="$work"
# The silent install goes beside the executable's folder: C:\Kavro\setup -> C:\Kavro\KavroQelm.
mkdir -p "$drive_c/Kavro/setup"
cp "$exe" "$drive_c/Kavro/setup/kvsetup"

echo "== install information (https://update.kavro.test/kvminiinstall.txt):"
curl -sS https://update.kavro.test/kvminiinstall.txt | sed 's/^/   /'
code=0
if [ "$mode" = --window ]; then
  echo "== kvsetup (C:\\Kavro\\setup\\kvsetup) shows its window on $DISPLAY: install, or close it"
  "$drive_c/Kavro/setup/kvsetup" 2>"$work/log" || code=$?
  echo "exit code: $code"
else
  echo "== kvsetup --hide (C:\\Kavro\\setup\\kvsetup)"
  "$drive_c/Kavro/setup/kvsetup" --hide 2>"$work/log" || code=$?
  echo "exit code: $code (0: the launcher was installed)"
fi

install_dir=$drive_c/Kavro/KavroQelm
install_name='C:\Kavro\KavroQelm'
recorded=$(sed -n 's/^InstallPath=\(.*\)\\KavroLauncher\.exe\r\?$/\1/p' "$drive_c/ProgramData/KavroLaucher.ini" 2>/dev/null || true)
if [ "$mode" = --window ] && [ -n "$recorded" ]; then
  install_name=$recorded
  install_dir=$drive_c/$(printf '%s' "${recorded#?:\\}" | tr '\\' /)
fi
echo "== install directory $install_name:"
(cd "$install_dir" 2>/dev/null && find . -mindepth 1 | sort | sed 's/^\.\//   /') || echo "   (missing)"
echo "== launcher record (C:\\ProgramData\\KavroLaucher.ini):"
sed 's/^/   /' "$drive_c/ProgramData/KavroLaucher.ini" 2>/dev/null || echo "   (missing)"
echo "== tg.id:"
if [ -f "$install_dir/tg.id" ]; then echo "   $(cat "$install_dir/tg.id")"; else echo "   none (this build's channel id is 0)"; fi
echo "== the launcher's recorded command line (launcher-args.txt, tab-separated):"
sed 's/\t/ | /g; s/^/   /' "$install_dir/launcher-args.txt" 2>/dev/null || echo "   (the launcher was not started)"
echo "== package left behind: $( [ -e "$install_dir/kvinstaller.exe" ] && echo yes || echo 'no (deleted after the run)')"
echo "== sources the download used (blocks per source address):"
grep -E 'Done\(\) begin type:[0-9]+ code:[0-9]+ +url:[^ ]+ ip:' "$work/log" |
  sed -E 's/.*url:([^ ]+) ip:([0-9.]+).*/\1 \2/' | sort | uniq -c |
  awk '{ printf "   %s blocks from %s (%s)\n", $1, $3, $2 }'
echo "== the installer's key log lines:"
grep -E 'OnInstallInfo|添加ip peer|download task completed|下载日志统计上传结果|安装结束|kvsetup (running|ended)' "$work/log" | sed 's/^\[[^]]*\]\[[^]]*\]\[[^]]*\]\[[^]]*\]\[[^]]*\]/   /'
echo "== statistics record received by the log server (http://log.kavro.test:8080, sign verified):"
if [ -s "${KV_STACK_LOG_DIR:-}/records.jsonl" ]; then
  if command -v python3 >/dev/null; then
    python3 -c 'import json, sys
for line in sys.stdin: print(json.dumps(json.loads(line), ensure_ascii=False, indent=3, sort_keys=True))' \
      <"$KV_STACK_LOG_DIR/records.jsonl" | sed 's/^/   /'
  else
    sed 's/^/   /' "$KV_STACK_LOG_DIR/records.jsonl"
  fi
else
  echo "   (none)"
fi
[ -s "${KV_STACK_LOG_DIR:-}/rejected.jsonl" ] && echo "== posts refused (sign mismatch): $(wc -l <"$KV_STACK_LOG_DIR/rejected.jsonl")"
exit "$code"
