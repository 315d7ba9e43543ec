// Studio-range YCbCr <-> RGB conversions between an interleaved 8-bit image and three
// 8-bit planes, in 16-bit fixed point.
#pragma once

#include <cstdint>

#include "primitives/size.h"

namespace qv::prim {

// Y = (16843 R + 33030 G + 6423 B + 1081344) >> 16
// Cb = (-9699 R - 19071 G + 28770 B + 128 * 65536 + 32768) >> 16
// Cr = (28770 R - 24117 G - 4653 B + 128 * 65536 + 32768) >> 16
int rgbToYCbCr(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], const int dstStep[3], Size roi);

// R = clamp((76282 (Y-16) + 104593 (Cr-128) + 32768) >> 16)
// G = clamp((76282 (Y-16) - 25689 (Cb-128) - 53279 (Cr-128) + 32768) >> 16)
// B = clamp((76282 (Y-16) + 132184 (Cb-128) + 32768) >> 16), flooring shifts
int yCbCrToRgb(const std::uint8_t* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep, Size roi);

}  // namespace qv::prim
