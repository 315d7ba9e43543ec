// Two-channel filter bank passes of 10 taps along rows and down columns, for planes that
// carry at least 5 valid samples of frame on each side (no boundary cases).
#pragma once

#include "primitives/plane.h"

namespace qv::prim {

// The pair of decimating passes along each row y of in (in.width = n samples): outF(x, y)
// = sum_k f[k] * in(2x + 5 - k, y) for x = 0 .. n/2 - 1, and outG alike with g; reads
// columns -4 .. n + 4 of in.
void analyseRows10Pair(const PlaneView<const float>& in, const float f[10], const float g[10],
                       const PlaneView<float>& outF, const PlaneView<float>& outG);

// The same pair down columns: outF(x, y) = sum_k f[k] * in(x, 2y + 5 - k)
// and outG alike with g, for x = 0 .. n - 1 and y = 0 .. rows - 1; steps in bytes; reads
// rows -4 .. 2 rows + 4 of in.
void analyseColumns10Pair(const float* in, int inStep, int n, int rows, const float f[10], const float g[10],
                          float* outF, int outFStep, float* outG, int outGStep);
// Interpolating pass along each row y of in, n = in.width samples to 2n: out(x, y) = sum
// over k = x (mod 2) of g[k] * in((x - k) / 2 + 2, y) for x = 0 .. 2n - 1; reads columns
// -2 .. n + 1 of in.
void synthesiseRows10(const PlaneView<const float>& in, const float g[10], const PlaneView<float>& out);

// The interpolating passes down columns of a low and a high band, added: output rows 2m
// and 2m + 1 for m = 0 .. rows - 1, columns 0 .. n - 1, as synthesiseRow10 along each
// column with gl over low plus with gh over high; reads rows -2 .. rows + 1 of both.
void synthesiseColumns10Pair(const float* low, int lowStep, const float* high, int highStep, int n, int rows,
                             const float gl[10], const float gh[10], float* out, int outStep);
// out = sqrt(re^2 + im^2) over out's width and height.
void modulus(const PlaneView<const float>& re, const PlaneView<const float>& im, const PlaneView<float>& out);

}  // namespace qv::prim
