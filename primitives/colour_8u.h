// Studio-range YCbCr <-> RGB conversions between an interleaved 8-bit image and three
// 8-bit planes of the same size (the image's view counts pixels), in 16-bit fixed point.
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv::prim {

// Y = (16843 R + 33030 G + 6423 B + 1081344) >> 16
// Cb = (-9699 R - 19071 G + 28770 B + 128 * 65536 + 32768) >> 16
// Cr = (28770 R - 24117 G - 4653 B + 128 * 65536 + 32768) >> 16
int rgbToYCbCr(const PlaneView<const std::uint8_t>& src, const PlaneView<std::uint8_t> dst[3]);

// R = clamp((76282 (Y-16) + 104593 (Cr-128) + 32768) >> 16)
// G = clamp((76282 (Y-16) - 25689 (Cb-128) - 53279 (Cr-128) + 32768) >> 16)
// B = clamp((76282 (Y-16) + 132184 (Cb-128) + 32768) >> 16), flooring shifts
int yCbCrToRgb(const PlaneView<const std::uint8_t> src[3], const PlaneView<std::uint8_t>& dst);

}  // namespace qv::prim
