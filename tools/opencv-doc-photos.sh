#!/usr/bin/env bash
# Copies photographs of Debian's opencv-doc package (its examples/data folder) into a
# folder: tools/opencv-doc-photos.sh OUT NAME... Each is copied as it is; the package is
# downloaded into a temporary folder only when some of them are not in OUT yet.
set -euo pipefail
out=$1
shift
have=1
for f in "$@"; do [ -s "$out/$f" ] || have=0; done
[ $have -eq 1 ] && exit 0
work=$(mktemp -d)
chmod 777 "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -qq opencv-doc)
dpkg-deb -x "$work"/opencv-doc_*.deb "$work/x"
mkdir -p "$out"
for f in "$@"; do
  cp "$(find "$work/x" -path "*/examples/data/$f" | head -n 1)" "$out/$f"
done
