// Two-channel filter bank passes of 10 taps along rows, for rows that carry at least 5
// valid samples of frame on each side (no boundary cases).
#pragma once

namespace qv::prim {

// Decimating pass: out[x] = sum_k f[k] * in[2x + 5 - k] for x = 0 .. n/2 - 1; reads
// in[-4 .. n + 4].
void analyseRow10(const float* in, int n, const float f[10], float* out);
// Both passes of a filter pair over the same input: analyseRow10 with f into outF and
// with g into outG.
void analyseRow10Pair(const float* in, int n, const float f[10], const float g[10], float* outF, float* outG);

// Interpolating pass of n samples to 2n: out[x] = sum over k = x (mod 2) of
// g[k] * in[(x - k) / 2 + 2] for x = 0 .. 2n - 1; reads in[-2 .. n + 1].
void synthesiseRow10(const float* in, int n, const float g[10], float* out);

// out[x] = sqrt(re[x]^2 + im[x]^2) for x = 0 .. n - 1.
void modulusRow(const float* re, const float* im, int n, float* out);

}  // namespace qv::prim
