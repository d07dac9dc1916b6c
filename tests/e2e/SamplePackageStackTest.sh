#!/usr/bin/env bash
# The sample package and launcher as the local stack serves them. ctest runs this inside
# tools/stack/run-in-stack.sh with KV_SAMPLE_PACKAGE and KV_SAMPLE_LAUNCHER set, so the stack's
# hook has published the package already. Checks:
#   - the install information answers on its three addresses, names the served package and
#     verifies against the public key of the default settings; the publishing variants change
#     exactly what they promise; the package is served with ranges on every download address;
#   - stack-address.sh refuses one address:port and brings it back;
#   - the package, downloaded over HTTPS, unpacks silently (and again over its own tree) into a
#     drive-table directory whose host name has a space and a quote, records the launcher, and
#     starts it only without /launch=off; it refuses to run without /S or a target directory;
#   - the launcher appends each argument vector as one line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
publish=$root/tools/stack/publish-package.sh
work=$KV_STACK_DIR/sample-test
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

info=$KV_STACK_WWW/kvminiinstall.txt
served=$KV_STACK_WWW/kvsetup/kvinstaller.exe
keys=(Url Size Md5 Version ThirdCDNHost ThirdCDNMinSpeed SSLUrl)
value() { sed -n "s/^$1=\(.*\)\r\$/\1/p" "$info"; }
has_key() { grep -q "^$1=" "$info"; }

# The public key of the default settings as DER (the fixed Ed25519 prefix, then the 32 bytes).
public_key=$(sed -n 's/^INSTALL_INFO_PUBLIC_KEY *= *//p' "$root/deploy/default.settings")
{ printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; base64 -d <<<"$public_key"; } >"$work/public.der"
signature_verifies() {
  for k in "${keys[@]}"; do printf '%s=%s\n' "$k" "$(value "$k")"; done >"$work/message"
  value Sig | base64 -d >"$work/sig" 2>/dev/null || return 1
  openssl pkeyutl -verify -pubin -keyform DER -inkey "$work/public.der" -rawin \
    -in "$work/message" -sigfile "$work/sig" >/dev/null 2>&1
}

# ---- publishing variants: options | Md5 (match, absent, other) | Sig (valid, absent, invalid)
variants=(
  "|match|valid"
  "--no-md5|absent|valid"
  "--wrong-md5|other|valid"
  "--damaged|other|valid"
  "--unsigned|match|absent"
  "--bad-sig|match|invalid"
  "--set SSLUrl= --omit ThirdCDNHost|match|valid"
)
for variant in "${variants[@]}"; do
  IFS='|' read -r options md5_state sig_state <<<"$variant"
  # shellcheck disable=SC2086
  "$publish" $options || { fail "publish $options"; continue; }
  served_md5=$(md5sum "$served" | cut -d' ' -f1)
  if ! has_key Md5; then state=absent
  elif [ "$(value Md5)" = "$served_md5" ]; then state=match
  else state=other; fi
  [ "$state" = "$md5_state" ] || fail "$options: Md5 $state, expected $md5_state"
  if ! has_key Sig; then state=absent
  elif signature_verifies; then state=valid
  else state=invalid; fi
  [ "$state" = "$sig_state" ] || fail "$options: Sig $state, expected $sig_state"
  [ "$(value Size)" = "$(stat -c %s "$served")" ] || fail "$options: Size is not the served size"
done
has_key SSLUrl && [ -z "$(value SSLUrl)" ] || fail "--set SSLUrl= does not leave an empty SSLUrl"
has_key ThirdCDNHost && fail "--omit ThirdCDNHost leaves the key"

"$publish"
cmp -s "$served" "$KV_SAMPLE_PACKAGE" || fail "the published package is not the built one"
for url in https://update.kavro.test http://update.kavro.test http://update.kavro2.test; do
  curl -fsS -o "$work/answer" "$url/kvminiinstall.txt" && cmp -s "$work/answer" "$info" \
    || fail "$url/kvminiinstall.txt does not answer the install information"
done
head -c 100 "$served" >"$work/head"
for host in dl.kavro.test cdn.kavrocdn.test 127.0.10.1 127.0.10.2 127.0.10.3 127.0.10.4; do
  for scheme in http https; do
    code=$(curl -sS -r 0-99 -o "$work/range" -w '%{http_code}' "$scheme://$host/kvsetup/kvinstaller.exe") || code=none
    [ "$code" = 206 ] && cmp -s "$work/range" "$work/head" || fail "$scheme://$host: range answer $code"
  done
done

# ---- address down and up
down_cases=(
  "update.kavro.test:443|https://update.kavro.test|http://update.kavro.test http://update.kavro2.test"
  "update.kavro.test update.kavro2.test:80|https://update.kavro.test http://update.kavro.test http://update.kavro2.test|https://dl.kavro.test"
)
for case in "${down_cases[@]}"; do
  IFS='|' read -r targets refused answering <<<"$case"
  # shellcheck disable=SC2086
  "$root/tools/stack/stack-address.sh" down $targets
  for url in $refused; do
    curl -sS -o /dev/null "$url/kvminiinstall.txt" 2>/dev/null && fail "$targets down: $url answers"
  done
  for url in $answering; do curl -fsS -o /dev/null "$url/kvminiinstall.txt" || fail "$targets down: $url refused"; done
  # shellcheck disable=SC2086
  "$root/tools/stack/stack-address.sh" up $targets
  for url in $refused; do curl -fsS -o /dev/null "$url/kvminiinstall.txt" || fail "$targets up: $url refused"; done
done

# ---- the package, downloaded over HTTPS, run silently
package=$work/kvinstaller.exe
curl -fsS -o "$package" "$(value SSLUrl)"
[ "$(md5sum "$package" | cut -d' ' -f1)" = "$(value Md5)" ] || fail "downloaded package does not match Md5"
chmod +x "$package"
drive="$work/drive c \"1\""
mkdir -p "$drive"
export KV_DRIVES="C=$drive"
dir=$drive/Kavro网络/KavroQelm
record=$drive/ProgramData/KavroLaucher.ini
printf '[Kavro-Launcher]\r\nInstallPath=C:\\Kavro网络\\KavroQelm\\KavroLauncher.exe\r\n' >"$work/record"
for run in fresh over-old-tree; do
  if [ "$run" = over-old-tree ]; then
    echo changed >"$dir/bin/kvcore.dll"
    chmod 0444 "$dir/Launcher.ini"
    rm -rf "$dir/patch"
  fi
  "$package" /S '/unpack=C:\Kavro网络\KavroQelm' /launch=off || fail "$run: package exit code $?"
  diff -r --exclude=KavroLauncher.exe "$root/tools/sample/payload" "$dir" >&2 || fail "$run: unpacked tree"
  [ -x "$dir/KavroLauncher.exe" ] && cmp -s "$dir/KavroLauncher.exe" "$KV_SAMPLE_LAUNCHER" || fail "$run: launcher"
  cmp -s "$record" "$work/record" || fail "$run: record file"
  [ ! -e "$dir/launcher-args.txt" ] || fail "$run: the launcher started despite /launch=off"
done

# Without /launch=off the package starts the launcher (no arguments: one empty line).
"$package" /S '/unpack=C:\Started' || fail "launching run: exit code $?"
for _ in $(seq 1 200); do [ -s "$drive/Started/launcher-args.txt" ] && break; sleep 0.05; done
[ "$(cat "$drive/Started/launcher-args.txt" 2>/dev/null)" = "" ] && [ -s "$drive/Started/launcher-args.txt" ] \
  || fail "the package did not start the launcher"

refusals=(
  "/unpack=C:\\Refused|/launch=off"
  "/s|/unpack=C:\\Refused"
  "/S|/launch=off"
  "/S|/unpack="
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r -a args <<<"$refusal"
  status=0
  "$package" "${args[@]}" 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "${args[*]}: exit code $status, expected 2"
done
[ ! -e "$drive/Refused" ] || fail "a refused run unpacked"

# ---- the launcher records each argument vector, one line per start
"$dir/KavroLauncher.exe" -i 23 -d
"$dir/KavroLauncher.exe" -i 7 'C:\a b\"q"' '网络'
printf -- '-i\t23\t-d\n-i\t7\tC:\\a b\\"q"\t网络\n' >"$work/args"
cmp -s "$dir/launcher-args.txt" "$work/args" || fail "launcher-args.txt: $(cat -A "$dir/launcher-args.txt")"

[ "$failures" = 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "sample package stack test: all checks passed"
