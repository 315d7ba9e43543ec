// Whole-plane operations on 8-bit samples: means, scaled multiplication, saturating
// subtraction, fill and channel copy. Views of three-channel images count pixels; the
// views of one call have the same size.
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv::prim {

// Per-channel means of a three-channel image: sum / (width * height).
int meanC3(const PlaneView<const std::uint8_t>& src, double mean[3]);
int meanC1(const PlaneView<const std::uint8_t>& src, double* mean);
// v = min(255, v * value / 2^scale rounded to nearest, ties to even), in place;
// one constant for all three channels (C3) or for the plane (C1).
int mulCScaleC3(std::uint8_t value, int scale, const PlaneView<std::uint8_t>& srcDst);
int mulCScaleC1(std::uint8_t value, int scale, const PlaneView<std::uint8_t>& srcDst);
// dst = max(0, src - value); src and dst may be the same plane.
int subCSat(const PlaneView<const std::uint8_t>& src, std::uint8_t value, const PlaneView<std::uint8_t>& dst);
// dst = max(0, value - src).
int subFromCSat(std::uint8_t value, const PlaneView<const std::uint8_t>& src, const PlaneView<std::uint8_t>& dst);
int setC1(std::uint8_t value, const PlaneView<std::uint8_t>& dst);
// Copies a plane into channel `channel` (0..2) of an interleaved three-channel image.
int copyC1ToC3(const PlaneView<const std::uint8_t>& src, const PlaneView<std::uint8_t>& dst, int channel);

}  // namespace qv::prim
