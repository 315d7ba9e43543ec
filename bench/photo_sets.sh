# Sourced by the benchmarks on photographs: installs what they need, fetches the
# training photographs (.cache/testdata, and .cache/training from
# tools/training-photos.sh) and the held-out ones (tools/heldout-photos.sh), and builds
# qvmorvik. Sets root, build, qvmorvik and photo_dirs (the three folders).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}

"$root/scripts/install-deps.sh"
"$root/tools/training-photos.sh"
"$root/tools/heldout-photos.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel --target qvmorvik >/dev/null
qvmorvik="$build/qvmorvik"
photo_dirs=("$root/.cache/testdata" "$root/.cache/training" "$root/.cache/heldout")
