// Blocked transposition of a rectangle of 32-bit floats.
#pragma once

#include "primitives/size.h"

namespace qv::prim {

// dst(y, x) = src(x, y) for the src rectangle `roi`; dst must hold roi.height x roi.width.
int transpose(const float* src, int srcStep, float* dst, int dstStep, Size roi);

}  // namespace qv::prim
