#!/usr/bin/env bash
# The re-save benchmark in one command: builds qvmorvik, takes the training photographs
# (.cache/testdata, and .cache/training from tools/training-photos.sh) and the held-out
# ones (tools/heldout-photos.sh), and prints bench/resaves.py's table of what deblock and
# enhance do to them saved as JPEG and then saved again. Extra arguments go to
# bench/resaves.py (for example -v for the photographs that came out worse).
set -euo pipefail
source "$(dirname "$0")/photo_sets.sh"
/usr/bin/python3 "$root/bench/resaves.py" "$qvmorvik" "${photo_dirs[@]}" "$@"
