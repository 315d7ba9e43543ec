// The instruction sets that kernels are compiled for. A kernel with several variants
// asks activeIsa() which one to run: the best the processor has, detected once, unless a
// ceiling is set, which tests and benchmarks use to run every variant on the same data.
#pragma once

#include <atomic>

namespace qv::prim {

enum class Isa : int { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };
constexpr Isa kBestIsa = Isa::kAvx512;

namespace detail {
// The variant to run: the machine's best under the ceiling. Set when the library is
// loaded and by setIsaCeiling; the baseline before that.
extern std::atomic<int> activeIsaCode;
}  // namespace detail

Isa machineIsa();
// One relaxed load, asked once per kernel call.
inline Isa activeIsa() { return static_cast<Isa>(detail::activeIsaCode.load(std::memory_order_relaxed)); }
Isa isaCeiling();
void setIsaCeiling(Isa ceiling);
const char* isaName(Isa isa);

}  // namespace qv::prim
