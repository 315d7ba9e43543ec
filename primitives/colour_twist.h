// A 3 x 4 colour twist of three float planes of the same size in place.
#pragma once

#include "primitives/plane.h"

namespace qv::prim {

// For every pixel, plane k = m[k][0] p0 + m[k][1] p1 + m[k][2] p2 + m[k][3], from the
// values before the update.
int colourTwist(const PlaneView<float> planes[3], const float m[3][4]);

}  // namespace qv::prim
