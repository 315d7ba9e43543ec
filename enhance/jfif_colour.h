// The round trip's fixed-point JFIF colour conversions (full range, level shift 128).
#pragma once

#include <cstdint>

namespace qv::jfif {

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

// Decoder, 16 fractional bits; arithmetic shifts round down; clamped to 0..255.
inline void toRgb(int y, int cbValue, int crValue, std::uint8_t* rgb) {
  const int b = cbValue - 128, c = crValue - 128;
  rgb[0] = clamp255(y + ((91881 * c) >> 16));
  rgb[1] = clamp255(y + ((-22554 * b - 46802 * c) >> 16));
  rgb[2] = clamp255(y + ((116130 * b) >> 16));
}

}  // namespace qv::jfif
