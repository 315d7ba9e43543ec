#!/usr/bin/env bash
# Sets up a fresh machine (dependencies, build) and runs the main job on the built-in
# sample: qvmorvik demo writes its pictures into out/demo and prints the PSNR gains.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel --target qvmorvik
"$build/qvmorvik" demo "${1:-$root/out/demo}"
