#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a C host against it,
# once through pkg-config and once through CMake's find_package; checks the manual page,
# and the Python package with the interpreter given as the third argument.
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
# The manual page (where help2man is installed) holds every command's options.
if ls "$prefix"/share/man/man1/qvmorvik.1 >/dev/null 2>&1; then
  for command in deblock enhance autolevel view info demo; do grep -q "^\.SS $command\$" "$prefix"/share/man/man1/qvmorvik.1; done
  grep -q -- "--luma-denoise" "$prefix"/share/man/man1/qvmorvik.1
  echo "man page installed, with each command's options"
fi

# The GIMP plug-in (where libgimp2.0-dev is installed) in GIMP's plug-in folder layout,
# finding the installed library.
plugin="$prefix/lib/gimp/2.0/plug-ins/qvimorvik/qvimorvik"
if [ -e "$plugin" ]; then
  found=$(ldd "$plugin" | awk '/libqvimorvik30.so.30/ {print $3}')
  test "$(realpath "$found")" = "$(realpath "$libdir/libqvimorvik30.so.30")"
  echo "GIMP plug-in installed, linked against the installed library"
fi

# The Python package: Debian's python3 imports it from the prefix's dist-packages (on its
# path for /usr and /usr/local; added here for the scratch prefix) and finds the installed
# libraries with no variable set and away from the source tree.
python=${3:-}
[ -n "$python" ] || exit 0  # built without qvmorvik and the host library
site=$("$python" -c 'import sys; print(f"lib/python{sys.version_info[0]}.{sys.version_info[1]}/dist-packages")')
(cd / && env -i PATH=/usr/bin:/bin "$python" -c "
import site, sys
site.addsitedir('$prefix/$site')
import numpy as np, qvimorvik
assert qvimorvik.__file__.startswith('$prefix/'), qvimorvik.__file__
assert qvimorvik._lib._name.startswith('$libdir/'), qvimorvik._lib._name
assert qvimorvik._host._lib._name.startswith('$libdir/'), qvimorvik._host._lib._name
assert qvimorvik.enhance(np.full((20, 30, 3), 100, np.uint8), strength=0.5).shape == (20, 30, 3)
print('python package imported from', '$prefix/$site')
")
