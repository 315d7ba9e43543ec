// Whole-plane operations on 8-bit samples: means, scaled multiplication, saturating
// subtraction, fill and channel copy. Steps are in bytes.
#pragma once

#include <cstdint>

#include "primitives/size.h"

namespace qv::prim {

// Per-channel means of a three-channel image: sum / (width * height).
int meanC3(const std::uint8_t* src, int srcStep, Size roi, double mean[3]);
int meanC1(const std::uint8_t* src, int srcStep, Size roi, double* mean);

// v = min(255, v * value / 2^scale rounded to nearest, ties to even), in place;
// one constant for all three channels (C3) or for the plane (C1).
int mulCScaleC3(std::uint8_t value, int scale, std::uint8_t* srcDst, int step, Size roi);
int mulCScaleC1(std::uint8_t value, int scale, std::uint8_t* srcDst, int step, Size roi);

// dst = max(0, src - value); src and dst may be the same plane.
int subCSat(const std::uint8_t* src, int srcStep, std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi);
// dst = max(0, value - src).
int subFromCSat(std::uint8_t value, const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi);
int setC1(std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi);
// Copies a plane into channel `channel` (0..2) of an interleaved three-channel image.
int copyC1ToC3(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int channel, Size roi);

}  // namespace qv::prim
