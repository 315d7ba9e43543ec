#!/usr/bin/env bash
# Sets up a fresh machine (dependencies, build) and runs every test stage: the suite on
# the release build; the suite again under AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer, and the parallel code under ThreadSanitizer (QV_SKIP_SANITIZE=1 skips
# both); the three fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BUILD_DIR:-"$root/build"}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
# Debian's interpreter: scripts/install-deps.sh gives it the packages the tests use.
python=(-DPython3_EXECUTABLE=/usr/bin/python3)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "${python[@]}"
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"

if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S "$root" -B "$build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
    -DQV_SANITIZE=address,undefined -DQV_BUILD_BENCH=OFF "${python[@]}"
  cmake --build "$build-sanitize" --parallel
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build-sanitize" --output-on-failure --parallel "$jobs"
fi

# The parallel loops under ThreadSanitizer: clang with its OpenMP runtime, whose
# synchronisation the Archer tool makes visible to the sanitizer.
if [ "${QV_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S "$root" -B "$build-tsan" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_SANITIZE=thread -DQV_BUILD_BENCH=OFF "${python[@]}"
  cmake --build "$build-tsan" --parallel --target qv_enhance_tests qv_api_tests
  OMP_TOOL_LIBRARIES=$(ls /usr/lib/llvm-*/lib/libarcher.so | tail -n 1) \
  TSAN_OPTIONS="ignore_noninstrumented_modules=1 halt_on_error=1" \
    ctest --test-dir "$build-tsan" --output-on-failure --parallel "$jobs" -L "api|enhance" \
      -E "FaultInjection|SharedLibrary"
fi

# The libFuzzer targets (clang), each for a bounded time from the corpus in fuzz/corpus;
# QV_FUZZ_SECONDS sets the time per target (0 skips).
fuzz_seconds=${QV_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ]; then
  cmake -S "$root" -B "$build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=address,undefined,fuzzer-no-link -DQV_FUZZ=ON \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF "${python[@]}"
  cmake --build "$build-fuzz" --parallel --target exports_fuzzer readers_fuzzer history_fuzzer
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for target in exports readers history; do
    mkdir -p "$work/$target"
    cp "$root/fuzz/corpus/$target/"* "$work/$target/"
    (cd "$work" && "$build-fuzz/${target}_fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 \
      -timeout=60 -print_final_stats=1 "$target" 2>&1 | grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done|==|SUMMARY)" || true)
    if ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* >/dev/null 2>&1; then
      echo "$target fuzzer found a failure: $(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null)"
      exit 1
    fi
  done
fi
echo "all test stages passed"
