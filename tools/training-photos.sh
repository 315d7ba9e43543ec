#!/usr/bin/env bash
# Extra training photographs for tools/calibrate_settings, beside the five in
# .cache/testdata: JPEG-born photographs from Debian's opencv-doc, saved there at high
# quality and reduced here to half size (2x2 box means), which leaves no trace of their
# own compression. None of them is one of bench/restoration.sh's held-out photographs
# or another view of the same scene.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/.cache/training"
photos=(aloeL.jpg ela_original.jpg leuvenA.jpg building.jpg)
have=1
for f in "${photos[@]}"; do [ -s "$out/${f%.jpg}_half.png" ] || have=0; done
[ $have -eq 1 ] && exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tools/opencv-doc-photos.sh" "$work" "${photos[@]}"
mkdir -p "$out"
for f in "${photos[@]}"; do
  /usr/bin/python3 - "$work/$f" "$out/${f%.jpg}_half.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size[0] // 2, im.size[1] // 2
im.crop((0, 0, 2 * w, 2 * h)).reduce(2).save(sys.argv[2])
PY
done
