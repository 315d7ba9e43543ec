// 3 x 3 maximum and minimum filters of float planes; src points at the region's first
// sample and one sample around the region is read. src and dst must not overlap.
#pragma once

#include "primitives/size.h"

namespace qv::prim {

int max3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);
int min3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi);

}  // namespace qv::prim
