#!/usr/bin/env bash
# The held-out photographs of the restoration and JPEG-history benchmarks, never used by
# the calibration: four photographs from Debian's opencv-doc package, as they are, in
# .cache/heldout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/opencv-doc-photos.sh" "$root/.cache/heldout" graf1.png rubberwhale1.png chicky_512.png smarties.png
