// Row kernels that turn decoded rows into 16-bit sums, with a variant per instruction
// set (activeIsa()). Sums wrap modulo 2^16; callers keep them below that.
#pragma once

#include <cstdint>

namespace qv::prim {

// acc[x] += src[x]
void addRowU8(const std::uint8_t* src, std::uint16_t* acc, int n);
// acc[x] += src[x], src in 0 .. 255
void addRowS16(const std::int16_t* src, std::uint16_t* acc, int n);
// sK[x] += clamp(luma[x] + tK[x], 0, 255) for K = 0, 1, 2: R, G and B from luma and the
// decoder's colour terms
void addRowsFromLuma(const std::uint8_t* luma, const std::int16_t* t0, const std::int16_t* t1, const std::int16_t* t2,
                     std::uint16_t* s0, std::uint16_t* s1, std::uint16_t* s2, int n);
// out[2k] = out[2k + 1] = in[k] for k < n
void repeatRowTwice(const std::int16_t* in, std::int16_t* out, int n);
// The full-range decoder's colour terms of n Cb, Cr samples (16 fractional bits, rounded
// down): R = Y + r, G = Y + g, B = Y + b before clamping.
void ycbcrTermsRow(const std::uint8_t* cb, const std::uint8_t* cr, std::int16_t* r, std::int16_t* g, std::int16_t* b,
                   int n);

}  // namespace qv::prim
