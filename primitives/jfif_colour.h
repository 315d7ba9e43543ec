// The round trip's fixed-point JFIF colour conversions (full range, level shift 128), as
// libjpeg-turbo's encoder and decoder compute them.
#pragma once

#include <cstdint>

namespace qv::prim::jfif {

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Encoder, 14 fractional bits, rounded; r, g, b are sums over 2^(shift - 14) pixels and
// the result is the value of their mean colour. Results past 255 are clamped.
inline std::uint8_t luma(int r, int g, int b) { return clamp255((4899 * r + 9617 * g + 1868 * b + 8192) >> 14); }
inline std::uint8_t cb(int r, int g, int b, int shift) {
  return clamp255((-2764 * r - 5428 * g + 8192 * b + (128 << shift) + (1 << (shift - 1))) >> shift);
}
inline std::uint8_t cr(int r, int g, int b, int shift) {
  return clamp255((8192 * r - 6860 * g - 1332 * b + (128 << shift) + (1 << (shift - 1))) >> shift);
}

// Decoder, 16 fractional bits; arithmetic shifts round down. The colour terms of a Cb,
// Cr pair are added to luma for R, G and B, and the sums clamped to 0..255.
inline int redTerm(int crValue) { return (91881 * (crValue - 128)) >> 16; }
inline int greenTerm(int cbValue, int crValue) { return (-22554 * (cbValue - 128) - 46802 * (crValue - 128)) >> 16; }
inline int blueTerm(int cbValue) { return (116130 * (cbValue - 128)) >> 16; }
inline void toRgb(int y, int cbValue, int crValue, std::uint8_t* rgb) {
  rgb[0] = clamp255(y + redTerm(crValue));
  rgb[1] = clamp255(y + greenTerm(cbValue, crValue));
  rgb[2] = clamp255(y + blueTerm(cbValue));
}

}  // namespace qv::prim::jfif
