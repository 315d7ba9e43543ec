// Separable 7-tap Gaussian smoothing of float planes with a fixed table of 20 kernels
// (sigma 0.5 .. 2.4 in steps of 0.1, taps rounded to four decimals).
#pragma once

#include "image/float_plane.h"

namespace qv {

// The kernel for sigma s: index trunc((s - 0.54) * 10), clamped to 0..19.
const float* gaussKernel7(float sigma);

// dst = src smoothed by a vertical pass with sy, then a horizontal pass with sx; the
// outer 3 rows keep src's values through the vertical pass and the outer 3 columns
// through the horizontal one. `guarded` skips a pass whose sigma is <= 0.4; `restoreFrame`
// then copies src's outer 3-sample frame into dst (src and dst must then differ). dst is
// a plane of src's size, or src itself. MemoryException on allocation failure.
void gaussianSmooth7(const FloatPlane& src, const FloatPlane& dst, float sx, float sy, bool guarded, bool restoreFrame);

}  // namespace qv
