#!/usr/bin/env bash
# The Windows build's tools and libraries: the mingw-w64 cross compilers and Wine from Debian, and
# libcurl (Schannel, HTTP and HTTPS only), JsonCpp, pugixml, libzip, OpenSSL's libcrypto and
# GoogleTest built static for x86_64-w64-mingw32 from Debian's source packages (Debian's patches
# applied) into a prefix outside the tree. Each library is built once: a later run finds its stamp
# and does nothing. Run as root.
#   KV_WIN_PREFIX   where the libraries go (default /opt/kavro-mingw)
set -euo pipefail
[ "$(id -u)" = 0 ] || { echo "setup-windows-deps.sh must run as root" >&2; exit 1; }

prefix=${KV_WIN_PREFIX:-/opt/kavro-mingw}
host=x86_64-w64-mingw32
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64.cmake
jobs=$(nproc)

packages=(mingw-w64 wine64 wine libz-mingw-w64-dev dpkg-dev googletest cmake)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Each library's stamp carries a hash of its own recipe (the function that builds it), so a
# changed recipe builds that library again and nothing else.
libraries=(openssl curl jsoncpp pugixml libzip googletest)
recipe_hash() {
  { declare -f "build_$1"; if declare -f "build_$1" | grep -q cmake_lib; then declare -f cmake_lib; fi; } |
    sha256sum | cut -c1-16
}
stamp() { echo "$prefix/stamps/$1-$(recipe_hash "$1")"; }

cmake_lib() {  # cmake_lib <source dir> <build dir> <options...>
  local src=$1 build=$2
  shift 2
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
  cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; exit 1; }
}

build_openssl() {
  local src
  src=$(unpack openssl)
  echo "setup-windows-deps: building libcrypto (a few minutes)"
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
     no-shared no-tests no-dso no-engine no-module CC=gcc-posix CXX=g++-posix \
     >"$work/openssl.log" 2>&1 \
   && make -j "$jobs" build_libs >>"$work/openssl.log" 2>&1 \
   && make install_dev >>"$work/openssl.log" 2>&1) || { tail -40 "$work/openssl.log" >&2; exit 1; }
}

build_curl() {
  local src
  src=$(unpack curl)
  echo "setup-windows-deps: building libcurl"
  # zlib is switched off by name: the mingw zlib is installed and would be picked up otherwise.
  cmake_lib "$src" "$work/build-curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF
  # A static libcurl must be declared so to its users (no import decorations).
  sed -i 's/^Cflags: -I${includedir} *$/Cflags: -I${includedir} -DCURL_STATICLIB/' "$prefix/lib/pkgconfig/libcurl.pc"
}

build_jsoncpp() {
  local src
  src=$(unpack libjsoncpp)
  echo "setup-windows-deps: building JsonCpp"
  cmake_lib "$src" "$work/build-jsoncpp" -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON
}

build_pugixml() {
  local src
  src=$(unpack pugixml)
  echo "setup-windows-deps: building pugixml"
  cmake_lib "$src" "$work/build-pugixml" -DPUGIXML_BUILD_TESTS=OFF
}

build_libzip() {
  local src
  src=$(unpack libzip)
  echo "setup-windows-deps: building libzip"
  cmake_lib "$src" "$work/build-libzip" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON
}

build_googletest() {
  echo "setup-windows-deps: building GoogleTest"
  cmake_lib /usr/src/googletest "$work/build-googletest" -Dgtest_disable_pthreads=OFF
}

all_built=1
for lib in "${libraries[@]}"; do
  [ -e "$(stamp "$lib")" ] || all_built=0
done
if [ $all_built = 1 ]; then
  echo "setup-windows-deps: all libraries present in $prefix"
  exit 0
fi

work=$(mktemp -d /tmp/kv-windeps.XXXXXX)
chmod 755 "$work"  # apt's download user writes there
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$prefix/stamps"

# A private apt configuration whose source entries are the system's own binary entries turned
# into source entries, so the sources come from where the system's packages come from.
fetch_sources() {
  local apt=$work/apt
  if [ ! -d "$apt" ]; then
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial"
    if [ -e /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: *deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >"$apt/sources.list.d/debian.sources"
    fi
    if [ -e /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list"
    else
      : >"$apt/sources.list"
    fi
    cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
EOF
    APT_CONFIG=$apt/apt.conf apt-get update -qq
  fi
  # A source that the newest entry lacks (the security archive keeps only some) is taken from the
  # next suite that has it.
  local name suite suites
  suites=$(sed -n 's/^Suites: *//p' "$apt"/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n' | sort -r)
  for name in "$@"; do
    (cd "$work" && APT_CONFIG=$apt/apt.conf apt-get source -qq --download-only "$name" >/dev/null 2>&1) && continue
    rm -f "$work/${name}"_*
    for suite in $suites; do
      (cd "$work" && APT_CONFIG=$apt/apt.conf apt-get source -qq --download-only "$name/$suite" >/dev/null 2>&1) && continue 2
      rm -f "$work/${name}"_*
    done
    echo "setup-windows-deps: no source package $name" >&2
    exit 1
  done
}

unpack() {  # unpack <source package>: prints the unpacked folder
  local dsc
  dsc=$(ls "$work"/"$1"_*.dsc | head -n1)
  (cd "$work" && dpkg-source -x --no-check "$dsc" "src-$1" >/dev/null)
  echo "$work/src-$1"
}


need=()
for lib in "${libraries[@]}"; do
  [ "$lib" = googletest ] && continue  # its sources come with Debian's googletest package
  [ -e "$(stamp $lib)" ] || need+=("$lib")
done
declare -A source_name=([openssl]=openssl [curl]=curl [jsoncpp]=libjsoncpp [pugixml]=pugixml [libzip]=libzip)
if [ ${#need[@]} -gt 0 ]; then
  names=()
  for lib in "${need[@]}"; do names+=("${source_name[$lib]}"); done
  echo "setup-windows-deps: fetching the sources of ${names[*]}"
  fetch_sources "${names[@]}"
fi

for lib in "${libraries[@]}"; do
  [ -e "$(stamp "$lib")" ] && continue
  rm -f "$prefix/stamps/$lib"-*
  "build_$lib"
  touch "$(stamp $lib)"
done
echo "setup-windows-deps: all libraries present in $prefix"
