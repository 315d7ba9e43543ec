// Conversions between interleaved three-channel integer images and float planes.
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv::prim {

// The interleaved image's view counts pixels of three samples; it and the three planes
// have the same size.
// Channel k of every pixel of the interleaved src goes, as a float, into dst[k].
int splitC3ToF32(const PlaneView<const std::uint8_t>& src, const PlaneView<float> dst[3]);
int splitC3ToF32(const PlaneView<const std::uint16_t>& src, const PlaneView<float> dst[3]);
int splitC3ToF32(const PlaneView<const float>& src, const PlaneView<float> dst[3]);

// dst[k] of every pixel = trunc(src[k]) saturated to 0..255; NaN becomes 0.
int mergeF32ToC3Trunc(const PlaneView<const float> src[3], const PlaneView<std::uint8_t>& dst);

// dst[k] of every pixel = src[k] rounded to nearest (ties to even), saturated to the
// sample range; NaN becomes 0.
int mergeF32ToC3(const PlaneView<const float> src[3], const PlaneView<std::uint8_t>& dst);
int mergeF32ToC3(const PlaneView<const float> src[3], const PlaneView<std::uint16_t>& dst);

// v rounded to nearest with ties to even and saturated to [0, hi] (hi < 2^23); NaN gives 0.
inline float roundSat(float v, float hi) {
  float c = v > 0.f ? v : 0.f;
  c = c < hi ? c : hi;
  // Adding and removing 2^23 leaves the integer nearest to c in the current (nearest-even)
  // rounding mode; c is already within [0, 2^23).
  return (c + 8388608.f) - 8388608.f;
}

}  // namespace qv::prim
