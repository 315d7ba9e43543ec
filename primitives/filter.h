// 7-tap separable convolution of float planes (anchor 3). src points at the region's
// first sample; the column pass reads 3 rows above and below the region, the row pass
// 3 columns left and right. Empty regions do nothing.
#pragma once

#include "primitives/size.h"

namespace qv::prim {

// dst(x, y) = sum_k kernel[k] * src(x, y + 3 - k)
int convolveColumn7(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float kernel[7]);
// dst(x, y) = sum_k kernel[k] * src(x + 3 - k, y)
int convolveRow7(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float kernel[7]);

}  // namespace qv::prim
