#!/usr/bin/env bash
# The re-save benchmark in one command: builds qvmorvik, takes the training photographs
# (.cache/testdata, and .cache/training from tools/training-photos.sh) and the held-out
# ones (tools/heldout-photos.sh), and prints bench/resaves.py's table of what deblock and
# enhance do to them saved as JPEG and then saved again. Extra arguments go to
# bench/resaves.py (for example -v for the photographs that came out worse).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}

"$root/scripts/install-deps.sh"
"$root/tools/training-photos.sh"
"$root/tools/heldout-photos.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel --target qvmorvik >/dev/null
/usr/bin/python3 "$root/bench/resaves.py" "$build/qvmorvik" "$root/.cache/testdata" "$root/.cache/training" \
  "$root/.cache/heldout" "$@"
