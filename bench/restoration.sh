#!/usr/bin/env bash
# The restoration benchmark in one command: builds qvmorvik, installs Debian's ffmpeg,
# takes held-out photographs from Debian's opencv-doc package (never used by the
# calibration) and prints bench/restoration.py's table for them and for the training
# photographs in .cache/testdata. Extra arguments go to bench/restoration.py
# (for example --qualities 10,20).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}

"$root/scripts/install-deps.sh"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if ! command -v ffmpeg >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends ffmpeg
fi
"$root/tools/heldout-photos.sh"
heldout="$root/.cache/heldout"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel --target qvmorvik >/dev/null
/usr/bin/python3 "$root/bench/restoration.py" "$build/qvmorvik" "$root/.cache/testdata" "$heldout" "$@"
