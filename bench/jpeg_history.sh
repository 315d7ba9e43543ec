#!/usr/bin/env bash
# The JPEG-history benchmark in one command: builds qvmorvik, takes the training
# photographs (.cache/testdata, and .cache/training from tools/training-photos.sh) and
# the held-out ones (tools/heldout-photos.sh), and prints bench/jpeg_history.py's shares
# of estimates within 5 quality points and of chroma samplings read right. Extra
# arguments go to bench/jpeg_history.py (for example -v for the misses).
set -euo pipefail
source "$(dirname "$0")/photo_sets.sh"
/usr/bin/python3 "$root/bench/jpeg_history.py" "$qvmorvik" "${photo_dirs[@]}" "$@"
