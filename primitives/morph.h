// 3 x 3 maximum and minimum filters of float planes of the same size; one sample around
// src's region is read (a margin its owner keeps). src and dst must not overlap.
#pragma once

#include "primitives/plane.h"

namespace qv::prim {

int max3x3(const PlaneView<const float>& src, const PlaneView<float>& dst);
int min3x3(const PlaneView<const float>& src, const PlaneView<float>& dst);

}  // namespace qv::prim
