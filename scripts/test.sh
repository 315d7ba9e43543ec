#!/usr/bin/env bash
# Sets up a fresh machine (dependencies, build) and runs the whole test suite: once on
# the release build, then again under AddressSanitizer and UndefinedBehaviorSanitizer
# (with LeakSanitizer). QV_SKIP_SANITIZE=1 skips the second run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"

if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S "$root" -B "$build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
    -DQV_SANITIZE=address,undefined -DQV_BUILD_BENCH=OFF
  cmake --build "$build-sanitize" --parallel
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-sanitize" --output-on-failure --parallel "$jobs"
fi
