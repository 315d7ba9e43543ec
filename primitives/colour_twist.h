// A 3 x 4 colour twist of three float planes in place.
#pragma once

#include "primitives/size.h"

namespace qv::prim {

// For every pixel, plane k = m[k][0] p0 + m[k][1] p1 + m[k][2] p2 + m[k][3], from the
// values before the update.
int colourTwist(float* const planes[3], const int steps[3], Size roi, const float m[3][4]);

}  // namespace qv::prim
