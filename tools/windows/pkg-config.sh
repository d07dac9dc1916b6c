#!/bin/sh
# pkg-config for the Windows build: only the mingw-w64 libraries, with the flags of static linking
# (the libraries are static, so their own dependencies must follow them on the link line).
prefix=${KV_WIN_PREFIX:-/opt/kavro-mingw}
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig
PKG_CONFIG_PATH=
export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH
exec pkg-config --static "$@"
