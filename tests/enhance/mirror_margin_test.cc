// Mirrored margins of a tile at the image's edges.
#include "enhance/mirror_margin.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MirrorMarginTest, ReflectsAboutTheEdgesAskedForAndStoresTheDataBack) {
  // 40 x 3 planes: the margin is 32 across and, on a plane this low, 3 down.
  const int w = 40, h = 3;
  GIMG<float> a(w, h), b(w, h), c(w, h);
  GIMG<float>* const planes[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) planes[k]->row(y)[x] = static_cast<float>(1000 * k + 100 * y + x);

  ImageEdges edges;
  edges.left = edges.bottom = true;
  const MirrorMargins wide(planes, edges);
  const GIMG<float>& p = *wide.planes()[2];
  ASSERT_EQ(kMirrorMargin + w, p.width);
  ASSERT_EQ(h + 3, p.height);
  const auto expected = [&](int wx, int wy) {
    const int x = wx < kMirrorMargin ? kMirrorMargin - 1 - wx : wx - kMirrorMargin;
    const int y = wy < h ? wy : 2 * h - 1 - wy;
    return static_cast<float>(2000 + 100 * y + x);
  };
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) ASSERT_EQ(expected(x, y), p.row(y)[x]) << x << "," << y;

  // Only the data region goes back.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) wide.planes()[k]->row(y)[x] += 0.5f;
  wide.storeBack(planes);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(1000 * k + 100 * y + x + 0.5f, planes[k]->row(y)[x]);
}

}  // namespace
}  // namespace qv
