// The instruction sets that kernels are compiled for. A kernel with several variants
// asks activeIsa() which one to run: the best the processor has, detected once, unless a
// ceiling is set, which tests and benchmarks use to run every variant on the same data.
#pragma once

namespace qv::prim {

enum class Isa : int { kBaseline = 0, kAvx2 = 1, kAvx512 = 2 };
constexpr Isa kBestIsa = Isa::kAvx512;

Isa machineIsa();
Isa activeIsa();
Isa isaCeiling();
void setIsaCeiling(Isa ceiling);
const char* isaName(Isa isa);

}  // namespace qv::prim
