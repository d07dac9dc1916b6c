#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the benchmarks need.
# Idempotent: packages already present are left as they are.
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "setup.sh must run as root" >&2; exit 1; }

packages=(
  build-essential cmake pkg-config git ccache
  clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev libjsoncpp-dev
  libglib2.0-dev libgtk-3-dev libcairo2-dev libpango1.0-dev libpugixml-dev libzip-dev zip
  googletest libgtest-dev libgmock-dev
  nginx-light libnginx-mod-stream dnsmasq-base openssl iproute2 util-linux procps
  xvfb xdotool x11-apps x11-utils fonts-noto-cjk
  aria2 curl time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# nginx and dnsmasq run only inside the test namespace; keep the packaged services off.
for svc in nginx dnsmasq; do
  systemctl disable --now "$svc" >/dev/null 2>&1 || true
done
# The Windows build's cross compilers, Wine and libraries (built once into a prefix).
bash "$(dirname "$0")/setup-windows-deps.sh"
echo "setup: all packages present"
