#!/usr/bin/env bash
# The held-out photographs of the restoration and JPEG-history benchmarks, never used by
# the calibration: four photographs from Debian's opencv-doc package, copied as they are
# into .cache/heldout (once; later runs find them there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/.cache/heldout"
photos=(graf1.png rubberwhale1.png chicky_512.png smarties.png)
have=1
for f in "${photos[@]}"; do [ -s "$out/$f" ] || have=0; done
[ $have -eq 1 ] && exit 0
work=$(mktemp -d)
chmod 777 "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -qq opencv-doc)
dpkg-deb -x "$work"/opencv-doc_*.deb "$work/x"
mkdir -p "$out"
for f in "${photos[@]}"; do
  cp "$(find "$work/x" -path "*/examples/data/$f" | head -n 1)" "$out/$f"
done
