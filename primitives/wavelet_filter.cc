// Polyphase forms of the filter bank passes.
#include "primitives/wavelet_filter.h"

#include <cmath>

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

// Split into the even and odd input samples first, so that the taps run over unit-stride
// arrays; each sum keeps the order of the taps, so the result is the same as summing in
// place. Then both filters run over the chunk.
QV_KERNEL_BODY void analysePair(const float* in, int n, const float f[10], const float g[10], float* outF,
                                float* outG) {
  constexpr int kChunk = 256;
  float even[kChunk + 5], odd[kChunk + 5];
  const float* const filters[2] = {f, g};
  float* const outs[2] = {outF, outG};
  // Only n / 2 outputs exist, so an odd n gives no output for its last sample. Working in chunks
  // keeps the stack arrays at a fixed size for any row width: n = 600 gives 300 outputs, as one
  // chunk of 256 and one of 44. Neighbouring chunks read some of the same input again, so no state
  // passes between them.
  for (int x0 = 0; x0 < n / 2; x0 += kChunk) {
    const int count = n / 2 - x0 < kChunk ? n / 2 - x0 : kChunk;
    // even[j] = in[2 (x0 + j) - 4], odd[j] = in[2 (x0 + j) - 3]
    const float* base = in + 2 * x0 - 4;
    for (int j = 0; j < count + 5; ++j) {
      even[j] = base[2 * j];
      odd[j] = base[2 * j + 1];
    }
    // The split arrays serve both filters, so the input is deinterleaved once per chunk and not
    // once per filter.
    for (int k = 0; k < 2; ++k) {
      const float* t = filters[k];
      const float t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5], t6 = t[6], t7 = t[7], t8 = t[8],
                  t9 = t[9];
      float* __restrict o = outs[k] + x0;
      for (int x = 0; x < count; ++x) {
        // For x0 = 0 and x = 0 this is t0 * in[5] + t1 * in[4] + ... + t9 * in[-4], which is in[2x
        // + 5 - k] for tap k. Each step of x moves the window by two input samples, one in each
        // array.
        o[x] = t0 * odd[x + 4] + t1 * even[x + 4] + t2 * odd[x + 3] + t3 * even[x + 3] + t4 * odd[x + 2] +
               t5 * even[x + 2] + t6 * odd[x + 1] + t7 * even[x + 1] + t8 * odd[x] + t9 * even[x];
      }
    }
  }
}

// One output row of each filter from ten input rows. The output rows belong to other
// bands than the input rows; saying so (restrict) lets the compiler vectorise the loop.
QV_KERNEL_BODY void tenRowsPair(const float* __restrict p0, const float* __restrict p1, const float* __restrict p2,
                                const float* __restrict p3, const float* __restrict p4, const float* __restrict p5,
                                const float* __restrict p6, const float* __restrict p7, const float* __restrict p8,
                                const float* __restrict p9, int n, const float f[10], const float g[10],
                                float* __restrict of, float* __restrict og) {
  const float f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4], f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8],
              f9 = f[9];
  const float g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4], g5 = g[5], g6 = g[6], g7 = g[7], g8 = g[8],
              g9 = g[9];
  for (int x = 0; x < n; ++x) {
    of[x] = f0 * p0[x] + f1 * p1[x] + f2 * p2[x] + f3 * p3[x] + f4 * p4[x] + f5 * p5[x] + f6 * p6[x] + f7 * p7[x] +
            f8 * p8[x] + f9 * p9[x];
    og[x] = g0 * p0[x] + g1 * p1[x] + g2 * p2[x] + g3 * p3[x] + g4 * p4[x] + g5 * p5[x] + g6 * p6[x] + g7 * p7[x] +
            g8 * p8[x] + g9 * p9[x];
  }
}

// Down the columns: every output row combines ten input rows, so the loop runs along
// rows. The taps are summed in the same order as along rows.
QV_KERNEL_BODY void analyseColumnsPair(const float* in, int inStep, int n, int rows, const float f[10],
                                       const float g[10], float* outF, int outFStep, float* outG, int outGStep) {
  for (int y = 0; y < rows; ++y) {
    const auto r = [&](int k) { return rowAt(in, inStep, 2 * y + 5 - k); };
    tenRowsPair(r(0), r(1), r(2), r(3), r(4), r(5), r(6), r(7), r(8), r(9), n, f, g, rowAt(outF, outFStep, y),
                rowAt(outG, outGStep, y));
  }
}

// Both halves of a column pair at once, one even and one odd output row from five rows
// of each input, summed in the order of synthesiseRow10, low part plus high part. The
// output rows are of another band than the inputs.
QV_KERNEL_BODY void fiveRowsEachPair(const float* __restrict l2, const float* __restrict l1,
                                     const float* __restrict l0, const float* __restrict lm1,
                                     const float* __restrict lm2, const float* __restrict h2,
                                     const float* __restrict h1, const float* __restrict h0,
                                     const float* __restrict hm1, const float* __restrict hm2, int n,
                                     const float gl[10], const float gh[10], float* __restrict even,
                                     float* __restrict odd) {
  for (int x = 0; x < n; ++x) {
    even[x] = (gl[0] * l2[x] + gl[2] * l1[x] + gl[4] * l0[x] + gl[6] * lm1[x] + gl[8] * lm2[x]) +
              (gh[0] * h2[x] + gh[2] * h1[x] + gh[4] * h0[x] + gh[6] * hm1[x] + gh[8] * hm2[x]);
    odd[x] = (gl[1] * l2[x] + gl[3] * l1[x] + gl[5] * l0[x] + gl[7] * lm1[x] + gl[9] * lm2[x]) +
             (gh[1] * h2[x] + gh[3] * h1[x] + gh[5] * h0[x] + gh[7] * hm1[x] + gh[9] * hm2[x]);
  }
}

// Down the columns, both halves of a column pair at once.
QV_KERNEL_BODY void synthesiseColumnsPair(const float* low, int lowStep, const float* high, int highStep, int n,
                                          int rows, const float gl[10], const float gh[10], float* out, int outStep) {
  for (int m = 0; m < rows; ++m) {
    const auto l = [&](int k) { return rowAt(low, lowStep, m + k); };
    const auto h = [&](int k) { return rowAt(high, highStep, m + k); };
    fiveRowsEachPair(l(2), l(1), l(0), l(-1), l(-2), h(2), h(1), h(0), h(-1), h(-2), n, gl, gh,
                     rowAt(out, outStep, 2 * m), rowAt(out, outStep, 2 * m + 1));
  }
}

// Here n counts input samples, so out receives 2n values, and in needs two valid samples on either
// side of its n.
QV_KERNEL_BODY void synthesise(const float* in, int n, const float g[10], float* __restrict out) {
  for (int m = 0; m < n; ++m) {
    const float* s = in + m;
    // With m = 0, out[0] uses in[2] down to in[-2] with taps 0, 2, 4, 6 and 8, and out[1] uses the
    // same five samples with the odd taps.
    out[2 * m] = g[0] * s[2] + g[2] * s[1] + g[4] * s[0] + g[6] * s[-1] + g[8] * s[-2];
    out[2 * m + 1] = g[1] * s[2] + g[3] * s[1] + g[5] * s[0] + g[7] * s[-1] + g[9] * s[-2];
  }
}

QV_KERNEL_BODY void modulus(const float* re, const float* im, int n, float* __restrict out) {
  // The squares are formed directly in float, so a component beyond about 1.8e19 in magnitude
  // gives infinity.
  for (int x = 0; x < n; ++x) out[x] = std::sqrt(re[x] * re[x] + im[x] * im[x]);
}

// The loop bounds come from in alone: both outputs must have at least in.height rows of in.width /
// 2 samples.
QV_KERNEL_BODY void analyseRowsPair(const PlaneView<const float>& in, const float f[10], const float g[10],
                                    const PlaneView<float>& outF, const PlaneView<float>& outG) {
  for (int y = 0; y < in.height; ++y) analysePair(in.row(y), in.width, f, g, outF.row(y), outG.row(y));
}

// The output must be at least twice as wide as in and have as many rows; its own size is not
// consulted.
QV_KERNEL_BODY void synthesiseRows(const PlaneView<const float>& in, const float g[10], const PlaneView<float>& out) {
  for (int y = 0; y < in.height; ++y) synthesise(in.row(y), in.width, g, out.row(y));
}

QV_KERNEL_BODY void modulusPlane(const PlaneView<const float>& re, const PlaneView<const float>& im,
                                 const PlaneView<float>& out) {
  // The size comes from out here, so re and im may be larger but not smaller. The row pointers
  // select the four-argument modulus above, not the public one that takes planes.
  for (int y = 0; y < out.height; ++y) modulus(re.row(y), im.row(y), out.width, out.row(y));
}

}  // namespace

// In each use the second name is the function the header declares and the third is the body above.
// The last list must repeat the parameters in order: swapping two steps or two tap arrays would
// still compile.
QV_ISA_VARIANTS(void, analyseRows10Pair, analyseRowsPair,
                (const PlaneView<const float>& in, const float f[10], const float g[10], const PlaneView<float>& outF,
                 const PlaneView<float>& outG),
                (in, f, g, outF, outG))
QV_ISA_VARIANTS(void, analyseColumns10Pair, analyseColumnsPair,
                (const float* in, int inStep, int n, int rows, const float f[10], const float g[10], float* outF,
                 int outFStep, float* outG, int outGStep),
                (in, inStep, n, rows, f, g, outF, outFStep, outG, outGStep))
QV_ISA_VARIANTS(void, synthesiseColumns10Pair, synthesiseColumnsPair,
                (const float* low, int lowStep, const float* high, int highStep, int n, int rows, const float gl[10],
                 const float gh[10], float* out, int outStep),
                (low, lowStep, high, highStep, n, rows, gl, gh, out, outStep))
QV_ISA_VARIANTS(void, synthesiseRows10, synthesiseRows,
                (const PlaneView<const float>& in, const float g[10], const PlaneView<float>& out), (in, g, out))
QV_ISA_VARIANTS(void, modulus, modulusPlane,
                (const PlaneView<const float>& re, const PlaneView<const float>& im, const PlaneView<float>& out),
                (re, im, out))

}  // namespace qv::prim
