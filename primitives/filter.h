// 7-tap separable convolution of float planes of the same size (anchor 3). The column
// pass reads 3 rows above and below src's region, the row pass 3 columns left and right
// (margins its owner keeps). Empty regions do nothing.
#pragma once

#include "primitives/plane.h"

namespace qv::prim {

// dst(x, y) = sum_k kernel[k] * src(x, y + 3 - k)
int convolveColumn7(const PlaneView<const float>& src, const PlaneView<float>& dst, const float kernel[7]);
// dst(x, y) = sum_k kernel[k] * src(x + 3 - k, y)
int convolveRow7(const PlaneView<const float>& src, const PlaneView<float>& dst, const float kernel[7]);

}  // namespace qv::prim
