#!/usr/bin/env bash
# Publishes a package in the local stack: copies it to $KV_STACK_WWW/kvsetup/kvinstaller.exe and
# writes the install information $KV_STACK_WWW/kvminiinstall.txt (section "Install": Url, Size,
# Md5, Version, ThirdCDNHost, ThirdCDNMinSpeed, SSLUrl, and Sig, the Ed25519 signature of
# docs/install-info-signature.md made with the stack's test key). Both files are replaced whole
# (written aside, then renamed), so a reader never sees half of one. Run it again, inside the
# stack, to publish a variant.
#
# Usage: tools/stack/publish-package.sh [OPTIONS]
#   --package FILE   the package (default: $KV_SAMPLE_PACKAGE)
#   --set KEY=VALUE  a value of the install information instead of the default; the signature
#                    covers it (repeatable). Values are written and signed as given: give no
#                    blanks or quotes around them, the installer's reader drops those.
#   --omit KEY       leaves the key out (repeatable); it is signed as an empty value
#   --no-md5         the same as --omit Md5
#   --wrong-md5      "Md5" names other bytes: the package's MD5 with its last digit changed
#   --unsigned       no "Sig"
#   --bad-sig        a well-formed "Sig" made with another key, so it does not verify
#   --damaged        serves the package with 16 bytes in its middle changed (same size), while
#                    "Size" and "Md5" still name the good package
# Defaults: Url=http://dl.kavro.test/kvsetup/kvinstaller.exe,
#   SSLUrl=https://dl.kavro.test/kvsetup/kvinstaller.exe, Size and Md5 (lower-case hex) of the
#   package, Version=1.0.0.1, ThirdCDNHost=cdn.kavrocdn.test, ThirdCDNMinSpeed=1024.
# Environment: KV_STACK_WWW (document root, required), KV_SAMPLE_PACKAGE.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
keys=(Url Size Md5 Version ThirdCDNHost ThirdCDNMinSpeed SSLUrl)
key_file=$here/keys/install-info-test.pem

usage() { sed -n '/^# Usage/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
known_key() {
  local k
  for k in "${keys[@]}"; do [ "$k" = "$1" ] && return 0; done
  echo "publish-package: unknown key $1 (one of ${keys[*]})" >&2
  exit 2
}

package=${KV_SAMPLE_PACKAGE:-}
declare -A given=() omitted=()
wrong_md5=0 unsigned=0 bad_sig=0 damaged=0
while [ $# -gt 0 ]; do
  case $1 in
    --package) [ $# -ge 2 ] || usage; package=$2; shift ;;
    --set) [ $# -ge 2 ] && [[ $2 == *=* ]] || usage; known_key "${2%%=*}"; given[${2%%=*}]=${2#*=}; shift ;;
    --omit) [ $# -ge 2 ] || usage; known_key "$2"; omitted[$2]=1; shift ;;
    --no-md5) omitted[Md5]=1 ;;
    --wrong-md5) wrong_md5=1 ;;
    --unsigned) unsigned=1 ;;
    --bad-sig) bad_sig=1 ;;
    --damaged) damaged=1 ;;
    *) usage ;;
  esac
  shift
done
[ -n "${KV_STACK_WWW:-}" ] || { echo "publish-package: KV_STACK_WWW is not set (run inside the stack)" >&2; exit 2; }
[ -n "$package" ] && [ -f "$package" ] || { echo "publish-package: no package (--package or KV_SAMPLE_PACKAGE): '$package'" >&2; exit 2; }

work=$(mktemp -d "$KV_STACK_WWW/.publish.XXXXXX")
trap 'rm -rf "$work"' EXIT

md5=$(md5sum "$package" | cut -d' ' -f1)
if [ "$wrong_md5" = 1 ]; then
  last=${md5: -1}
  md5=${md5%?}$([ "$last" = 0 ] && echo 1 || echo 0)
fi
declare -A value=(
  [Url]=http://dl.kavro.test/kvsetup/kvinstaller.exe
  [Size]=$(stat -c %s "$package")
  [Md5]=$md5
  [Version]=1.0.0.1
  [ThirdCDNHost]=cdn.kavrocdn.test
  [ThirdCDNMinSpeed]=1024
  [SSLUrl]=https://dl.kavro.test/kvsetup/kvinstaller.exe
)
for k in "${!given[@]}"; do value[$k]=${given[$k]}; done
for k in "${!omitted[@]}"; do value[$k]=; done

cp "$package" "$work/kvinstaller.exe"
if [ "$damaged" = 1 ]; then
  size=$(stat -c %s "$package")
  [ "$size" -ge 32 ] || { echo "publish-package: package too small to damage" >&2; exit 2; }
  # Each byte inverted, so the damaged bytes differ from the good ones whatever they were.
  head -c $((size / 2 + 16)) "$package" | tail -c 16 | perl -0777 -pe '$_ = ~$_' \
    | dd of="$work/kvinstaller.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
fi

# The signed message: the seven keys in fixed order, "Key=value" and LF each.
for k in "${keys[@]}"; do printf '%s=%s\n' "$k" "${value[$k]}"; done >"$work/message"
sign_key=$key_file
if [ "$bad_sig" = 1 ]; then
  openssl genpkey -algorithm ed25519 -out "$work/other.pem" 2>/dev/null
  sign_key=$work/other.pem
fi
{
  printf '[Install]\r\n'
  for k in "${keys[@]}"; do
    [ -n "${omitted[$k]:-}" ] || printf '%s=%s\r\n' "$k" "${value[$k]}"
  done
  if [ "$unsigned" = 0 ]; then
    printf 'Sig=%s\r\n' "$(openssl pkeyutl -sign -rawin -inkey "$sign_key" -in "$work/message" | base64 -w0)"
  fi
} >"$work/kvminiinstall.txt"

mkdir -p "$KV_STACK_WWW/kvsetup"
chmod 0644 "$work/kvinstaller.exe" "$work/kvminiinstall.txt"
mv -f "$work/kvinstaller.exe" "$KV_STACK_WWW/kvsetup/kvinstaller.exe"
mv -f "$work/kvminiinstall.txt" "$KV_STACK_WWW/kvminiinstall.txt"
