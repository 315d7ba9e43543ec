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

}  // namespace

Isa machineIsa() {
  static const Isa isa = detect();
  return isa;
}

Isa activeIsa() {
  const int limit = ceiling.load(std::memory_order_relaxed);
  const int machine = static_cast<int>(machineIsa());
  return static_cast<Isa>(machine < limit ? machine : limit);
}

Isa isaCeiling() { return static_cast<Isa>(ceiling.load(std::memory_order_relaxed)); }

void setIsaCeiling(Isa isa) { ceiling.store(static_cast<int>(isa), std::memory_order_relaxed); }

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
