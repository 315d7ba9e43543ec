// Colour twist of three float planes.
#include "primitives/colour_twist.h"

#include "primitives/rows.h"

namespace qv::prim {

int colourTwist(float* const planes[3], const int steps[3], Size roi, const float m[3][4]) {
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(planes[k], steps[k], roi, sizeof(float)); st != kStsOk) return st;
  }
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict p0 = rowAt(planes[0], steps[0], y);
    float* __restrict p1 = rowAt(planes[1], steps[1], y);
    float* __restrict p2 = rowAt(planes[2], steps[2], y);
    for (int x = 0; x < roi.width; ++x) {
      const float a = p0[x], b = p1[x], c = p2[x];
      p0[x] = m[0][0] * a + m[0][1] * b + m[0][2] * c + m[0][3];
      p1[x] = m[1][0] * a + m[1][1] * b + m[1][2] * c + m[1][3];
      p2[x] = m[2][0] * a + m[2][1] * b + m[2][2] * c + m[2][3];
    }
  }
  return kStsOk;
}

}  // namespace qv::prim
