// One kernel body compiled once per instruction set, and an entry point that runs the
// variant activeIsa() names. The body is an always-inline function (or template) of the
// including file; each variant is a function of that file's anonymous namespace with its
// own target attribute, so no code built for a wider instruction set can be shared with
// the baseline. The variants do the same operations in the same order (no contraction
// into fused multiply-adds), so their results are identical.
#pragma once

#include "primitives/cpu_features.h"

#define QV_KERNEL_BODY __attribute__((always_inline)) inline

#define QV_ISA_VARIANTS(ret, name, body, params, args)                                                             \
  namespace {                                                                                                      \
  ret name##Baseline params { return body args; }                                                                  \
  __attribute__((target("avx2"))) ret name##Avx2 params { return body args; }                                      \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) ret name##Avx512 params { return body args; } \
  }                                                                                                                \
  ret name params {                                                                                                \
    switch (::qv::prim::activeIsa()) {                                                                             \
      case ::qv::prim::Isa::kAvx512:                                                                               \
        return name##Avx512 args;                                                                                  \
      case ::qv::prim::Isa::kAvx2:                                                                                 \
        return name##Avx2 args;                                                                                    \
      default:                                                                                                     \
        return name##Baseline args;                                                                                \
    }                                                                                                              \
  }
