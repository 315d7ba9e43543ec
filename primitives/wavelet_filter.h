// Two-channel filter bank passes of 10 taps along rows, for rows that carry at least 5
// valid samples of frame on each side (no boundary cases).
#pragma once

namespace qv::prim {

// The pair of decimating passes along a row: outF[x] = sum_k f[k] * in[2x + 5 - k] for
// x = 0 .. n/2 - 1, and outG alike with g; reads in[-4 .. n + 4].
void analyseRow10Pair(const float* in, int n, const float f[10], const float g[10], float* outF, float* outG);

// The same pair down columns: outF(x, y) = sum_k f[k] * in(x, 2y + 5 - k)
// and outG alike with g, for x = 0 .. n - 1 and y = 0 .. rows - 1; steps in bytes; reads
// rows -4 .. 2 rows + 4 of in.
void analyseColumns10Pair(const float* in, int inStep, int n, int rows, const float f[10], const float g[10],
                          float* outF, int outFStep, float* outG, int outGStep);
// Interpolating pass of n samples to 2n: out[x] = sum over k = x (mod 2) of
// g[k] * in[(x - k) / 2 + 2] for x = 0 .. 2n - 1; reads in[-2 .. n + 1].
void synthesiseRow10(const float* in, int n, const float g[10], float* out);

// The interpolating passes down columns of a low and a high band, added: output rows 2m
// and 2m + 1 for m = 0 .. rows - 1, columns 0 .. n - 1, as synthesiseRow10 along each
// column with gl over low plus with gh over high; reads rows -2 .. rows + 1 of both.
void synthesiseColumns10Pair(const float* low, int lowStep, const float* high, int highStep, int n, int rows,
                             const float gl[10], const float gh[10], float* out, int outStep);
// out[x] = sqrt(re[x]^2 + im[x]^2) for x = 0 .. n - 1.
void modulusRow(const float* re, const float* im, int n, float* out);

}  // namespace qv::prim
