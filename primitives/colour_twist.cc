// Colour twist of three float planes.
#include "primitives/colour_twist.h"

#include "primitives/rows.h"

namespace qv::prim {

int colourTwist(const PlaneView<float> planes[3], const float m[3][4]) {
  if (int st = checkSameSize(planes[0], planes[1], planes[2]); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkView(planes[k]); st != kStsOk) return st;
  }
  for (int y = 0; y < planes[0].height; ++y) {
    float* __restrict p0 = planes[0].row(y);
    float* __restrict p1 = planes[1].row(y);
    float* __restrict p2 = planes[2].row(y);
    for (int x = 0; x < planes[0].width; ++x) {
      // The old samples are copied first, because p0[x] is overwritten while the next two rows of
      // m still need it. With a = 1, b = 2 and a matrix swapping the first two planes, rereading
      // p0 would leave 2 in both.
      const float a = p0[x], b = p1[x], c = p2[x];
      p0[x] = m[0][0] * a + m[0][1] * b + m[0][2] * c + m[0][3];
      p1[x] = m[1][0] * a + m[1][1] * b + m[1][2] * c + m[1][3];
      p2[x] = m[2][0] * a + m[2][1] * b + m[2][2] * c + m[2][3];
    }
  }
  return kStsOk;
}

}  // namespace qv::prim
