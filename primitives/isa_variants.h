// Every kernel with instruction-set variants is entered the same way: its entry point
// runs the variant that isaVariant() picks for activeIsa(), once per call over a plane
// or region. QV_ISA_VARIANTS writes the variants from one kernel body compiled once per
// instruction set; kernels whose variants are separate bodies pass them to isaVariant
// themselves. The body is an always-inline function (or template) of the
// including file; each variant is a function of that file's anonymous namespace with its
// own target attribute, so no code built for a wider instruction set can be shared with
// the baseline. The variants do the same operations in the same order (no contraction
// into fused multiply-adds), so their results are identical.
#pragma once

#include "primitives/cpu_features.h"

namespace qv::prim {

// The variant for the active instruction set.
template <typename Fn>
inline Fn* isaVariant(Fn* baseline, Fn* avx2, Fn* avx512) {
  switch (activeIsa()) {
    case Isa::kAvx512:
      return avx512;
    case Isa::kAvx2:
      return avx2;
    default:
      return baseline;
  }
}

}  // namespace qv::prim

#define QV_KERNEL_BODY __attribute__((always_inline)) inline

#define QV_ISA_VARIANTS(ret, name, body, params, args)                                                             \
  namespace {                                                                                                      \
  ret name##Baseline params { return body args; }                                                                  \
  __attribute__((target("avx2"))) ret name##Avx2 params { return body args; }                                      \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) ret name##Avx512 params { return body args; } \
  }                                                                                                                \
  ret name params { return ::qv::prim::isaVariant<ret params>(&name##Baseline, &name##Avx2, &name##Avx512) args; }
