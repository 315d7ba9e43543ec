// Whole-plane arithmetic, fill and copy on float planes. Every view given to one call has
// the same width and height; each operation returns a status (kStsOk, or an error for a
// null pointer, an empty or mismatched size or a step too small for the width).
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv::prim {

using FloatView = PlaneView<float>;
using ConstFloatView = PlaneView<const float>;

// dst = value.
int set(float value, const FloatView& dst);
// dst = src (the views may overlap).
int copy(const ConstFloatView& src, const FloatView& dst);
// Copies width bytes of every row (any sample type; widths in bytes).
int copyBytes(const PlaneView<const std::uint8_t>& src, const PlaneView<std::uint8_t>& dst);
// srcDst = srcDst * value, in place.
int mulC(float value, const FloatView& srcDst);
// srcDst = srcDst + value, in place.
int addC(float value, const FloatView& srcDst);
// dst = a - b (dst may be a or b).
int sub(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst);
// srcDst = srcDst + src, srcDst = srcDst * src, srcDst = srcDst / src, in place.
int add(const ConstFloatView& src, const FloatView& srcDst);
int mul(const ConstFloatView& src, const FloatView& srcDst);
int div(const ConstFloatView& src, const FloatView& srcDst);
// acc = acc + src, 8-bit samples added into floats.
int accumulate(const PlaneView<const std::uint8_t>& src, const FloatView& acc);
// dst = |a - b|.
int absDiff(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst);
// srcDst = max(srcDst, lo) and srcDst = min(srcDst, hi), in place.
int maxC(float lo, const FloatView& srcDst);
int minC(float hi, const FloatView& srcDst);
// srcDst = min(max(srcDst, lo), hi), in place.
int clamp(float lo, float hi, const FloatView& srcDst);

}  // namespace qv::prim
