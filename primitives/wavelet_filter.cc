// Polyphase forms of the filter bank passes.
#include "primitives/wavelet_filter.h"

#include <cmath>

#include "primitives/isa_variants.h"

namespace qv::prim {
namespace {

// Split into the even and odd input samples first, so that the taps run over unit-stride
// arrays; each sum keeps the order of the taps, so the result is the same as summing in
// place. Then each filter bank of `filters` (one or two) runs over the chunk.
template <int kFilters>
QV_KERNEL_BODY void analyseChunks(const float* in, int n, const float* const filters[kFilters],
                                  float* const outs[kFilters]) {
  constexpr int kChunk = 256;
  float even[kChunk + 5], odd[kChunk + 5];
  for (int x0 = 0; x0 < n / 2; x0 += kChunk) {
    const int count = n / 2 - x0 < kChunk ? n / 2 - x0 : kChunk;
    // even[j] = in[2 (x0 + j) - 4], odd[j] = in[2 (x0 + j) - 3]
    const float* base = in + 2 * x0 - 4;
    for (int j = 0; j < count + 5; ++j) {
      even[j] = base[2 * j];
      odd[j] = base[2 * j + 1];
    }
    for (int k = 0; k < kFilters; ++k) {
      const float* f = filters[k];
      const float f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5], f6 = f[6], f7 = f[7],
                  f8 = f[8], f9 = f[9];
      float* __restrict o = outs[k] + x0;
      for (int x = 0; x < count; ++x) {
        o[x] = f0 * odd[x + 4] + f1 * even[x + 4] + f2 * odd[x + 3] + f3 * even[x + 3] + f4 * odd[x + 2] +
               f5 * even[x + 2] + f6 * odd[x + 1] + f7 * even[x + 1] + f8 * odd[x] + f9 * even[x];
      }
    }
  }
}

QV_KERNEL_BODY void analyse(const float* in, int n, const float f[10], float* out) {
  const float* const filters[1] = {f};
  float* const outs[1] = {out};
  analyseChunks<1>(in, n, filters, outs);
}

QV_KERNEL_BODY void analysePair(const float* in, int n, const float f[10], const float g[10], float* outF,
                                float* outG) {
  const float* const filters[2] = {f, g};
  float* const outs[2] = {outF, outG};
  analyseChunks<2>(in, n, filters, outs);
}

QV_KERNEL_BODY void synthesise(const float* in, int n, const float g[10], float* __restrict out) {
  for (int m = 0; m < n; ++m) {
    const float* s = in + m;
    out[2 * m] = g[0] * s[2] + g[2] * s[1] + g[4] * s[0] + g[6] * s[-1] + g[8] * s[-2];
    out[2 * m + 1] = g[1] * s[2] + g[3] * s[1] + g[5] * s[0] + g[7] * s[-1] + g[9] * s[-2];
  }
}

QV_KERNEL_BODY void modulus(const float* re, const float* im, int n, float* __restrict out) {
  for (int x = 0; x < n; ++x) out[x] = std::sqrt(re[x] * re[x] + im[x] * im[x]);
}

}  // namespace

QV_ISA_VARIANTS(void, analyseRow10, analyse, (const float* in, int n, const float f[10], float* out), (in, n, f, out))
QV_ISA_VARIANTS(void, analyseRow10Pair, analysePair,
                (const float* in, int n, const float f[10], const float g[10], float* outF, float* outG),
                (in, n, f, g, outF, outG))
QV_ISA_VARIANTS(void, synthesiseRow10, synthesise, (const float* in, int n, const float g[10], float* out),
                (in, n, g, out))
QV_ISA_VARIANTS(void, modulusRow, modulus, (const float* re, const float* im, int n, float* out), (re, im, n, out))

}  // namespace qv::prim
