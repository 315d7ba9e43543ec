// Working colour space conversions.
#include "enhance/work_colour.h"

#include "primitives/colour_twist.h"

namespace qv {
namespace {

constexpr float kForward[3][4] = {{0.21327f, 0.41869f, 0.081312f, 0.f},
                                  {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
                                  {0.37288f, -0.31224f, -0.060639f, 0.53725f}};
constexpr float kInverse[3][4] = {
    {1.402f, 0.f, 1.88f, -1.0100299f}, {1.402f, -0.44455f, -0.9576f, 0.7864285f}, {1.402f, 2.289f, 0.f, -1.4003187f}};

void twist(GIMG<float>* const planes[3], ChromaOffset offset, const float (&table)[3][4]) {
  float m[3][4];
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 4; ++j) m[k][j] = table[k][j];
    if (offset == ChromaOffset::kCentred) m[k][3] = 0.f;
  }
  const prim::Size roi{planes[0]->roiWidth, planes[0]->roiHeight};
  const prim::PlaneView<float> p[3] = {prim::viewOf(planes[0]->origin, planes[0]->step, roi),
                                       prim::viewOf(planes[1]->origin, planes[1]->step, roi),
                                       prim::viewOf(planes[2]->origin, planes[2]->step, roi)};
  prim::colourTwist(p, m);
}

}  // namespace

void rgbToWorkYCbCr(GIMG<float>* const planes[3], ChromaOffset offset) { twist(planes, offset, kForward); }
void workYCbCrToRgb(GIMG<float>* const planes[3], ChromaOffset offset) { twist(planes, offset, kInverse); }

}  // namespace qv
