#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a C host against it,
# once through pkg-config and once through CMake's find_package.
set -euo pipefail
build=$1
here=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/qvmorvik"
test -f "$prefix/include/qvimorvik30.h"
ls "$prefix"/lib*/libqvimorvik30.so.30 "$prefix"/lib*/libqvimorvik30-host.so.30 >/dev/null
libdir=$(dirname "$(ls "$prefix"/lib*/libqvimorvik30.so.30)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror "$here/host.c" $(pkg-config --cflags --libs qvimorvik30) -o "$prefix/host"
LD_LIBRARY_PATH="$libdir" "$prefix/host"
cmake -S "$here" -B "$prefix/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake-host" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/cmake-host/qvhost"
if ls "$prefix"/share/man/man1/qvmorvik.1 >/dev/null 2>&1; then echo "man page installed"; fi
