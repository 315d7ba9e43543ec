#include "primitives/cpu_features.h"

#include <atomic>

namespace qv::prim {
namespace {

std::atomic<int> ceiling{static_cast<int>(Isa::kAvx2)};

Isa detect() {
  __builtin_cpu_init();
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

void setIsaCeiling(Isa isa) { ceiling.store(static_cast<int>(isa), std::memory_order_relaxed); }

const char* isaName(Isa isa) { return isa == Isa::kAvx2 ? "avx2" : "baseline"; }

}  // namespace qv::prim
