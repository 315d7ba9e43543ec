/*
 * Detects the processor's instruction set once and keeps the level kernels should run in an atomic
 * code. A load-time initialiser stores that code, and setIsaCeiling stores it again as the lower
 * of the machine's level and the new limit, so a ceiling can lower the choice but not raise it
 * past the processor.
 */
#include "primitives/cpu_features.h"

#include <atomic>

namespace qv::prim {
namespace {

std::atomic<int> ceiling{static_cast<int>(kBestIsa)};

Isa detect() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
    return Isa::kAvx512;
  }
  return __builtin_cpu_supports("avx2") ? Isa::kAvx2 : Isa::kBaseline;
}

int activeUnder(int limit) {
  const int machine = static_cast<int>(machineIsa());
  return machine < limit ? machine : limit;
}

}  // namespace

namespace detail {
// Constant-initialised, so it already holds the baseline if another static initialiser calls a
// kernel before kActiveSet has run.
std::atomic<int> activeIsaCode{static_cast<int>(Isa::kBaseline)};
}  // namespace detail

namespace {
// At load: the machine's best (no ceiling is set before).
const bool kActiveSet = (detail::activeIsaCode.store(activeUnder(static_cast<int>(kBestIsa))), true);
}  // namespace

Isa machineIsa() {
  static const Isa isa = detect();
  return isa;
}

Isa isaCeiling() { return static_cast<Isa>(ceiling.load(std::memory_order_relaxed)); }

void setIsaCeiling(Isa isa) {
  ceiling.store(static_cast<int>(isa), std::memory_order_relaxed);
  detail::activeIsaCode.store(activeUnder(static_cast<int>(isa)), std::memory_order_relaxed);
}

const char* isaName(Isa isa) {
  switch (isa) {
    case Isa::kAvx512:
      return "avx512";
    case Isa::kAvx2:
      return "avx2";
    default:
      return "baseline";
  }
}

}  // namespace qv::prim
