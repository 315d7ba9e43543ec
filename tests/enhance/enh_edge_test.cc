// The edge enhancer and its Gaussian kernels.
#include "enhance/enh_edge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "enhance/gauss_smooth7.h"

namespace qv {
namespace {

// A float plane filled from a function, released at scope end.
struct Plane {
  OwnedFloatPlane p;
  Plane(int w, int h, const std::function<float(int, int)>& f) : p(newFloatPlane(w, h)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.row(y)[x] = f(x, y);
  }
  float at(int x, int y) { return p.row(y)[x]; }
  FloatPlane operator*() const { return viewOf(p); }
};

float texture(int x, int y) { return 0.5f + 0.3f * std::sin(x * 0.9f) * std::cos(y * 0.7f) + (x > 10 ? 0.1f : 0.f); }

// An enhancer that sharpens luma only.
struct Sharpener : EnhEdge {
  Sharpener(float sigma, float base, float adaptive) : EnhEdge(1.5f, 1.5f, 0.01f) {
    sigmaX = sigmaY = sigma;
    baseGain = base;
    adaptiveGain = adaptive;
  }
};

TEST(GaussKernelTest, TableAndSelection) {
  const float k0[7] = {0.0000f, 0.0003f, 0.1065f, 0.7866f, 0.1065f, 0.0003f, 0.0000f};
  const float k9[7] = {0.0290f, 0.1038f, 0.2232f, 0.2880f, 0.2232f, 0.1038f, 0.0290f};
  for (int t = 0; t < 7; ++t) {
    EXPECT_EQ(k0[t], gaussKernel7(0.6f)[t]) << t;
    EXPECT_EQ(k9[t], gaussKernel7(1.5f)[t]) << t;
  }
  EXPECT_EQ(gaussKernel7(0.5f), gaussKernel7(-3.f));
  EXPECT_EQ(gaussKernel7(2.5f), gaussKernel7(3.0f));  // capped at kernel 19
  EXPECT_NE(gaussKernel7(2.4f), gaussKernel7(2.5f));
  // Any float selects a kernel (found by fuzzing: huge values overflowed the index).
  EXPECT_EQ(gaussKernel7(3.0f), gaussKernel7(3e33f));
  EXPECT_EQ(gaussKernel7(3.0f), gaussKernel7(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(gaussKernel7(0.5f), gaussKernel7(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(gaussKernel7(0.5f), gaussKernel7(-3e33f));
}

TEST(EnhEdgeTest, SmallSigmaLeavesLumaUnchanged) {
  Plane l(24, 20, texture), cb(24, 20, texture), cr(24, 20, texture);
  // 0.4f is above 0.4 in double precision, so stay clearly below.
  Sharpener e(0.39f, 3.f, 0.f);
  e.apply(*l, *cb, *cr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(texture(x, y), l.at(x, y));
}

TEST(EnhEdgeTest, PlainUnsharpMask) {
  constexpr int kW = 30, kH = 26;
  Plane l(kW, kH, texture);
  OwnedFloatPlane out;
  Sharpener e(1.5f, 2.f, 0.f);
  e.enhanceLuma(*l, out);
  // The smoothing worked out here, with the 7-tap kernel of sigma 1.5 across then down.
  const float* k = gaussKernel7(1.5f);
  const auto across = [&](int x, int y) {
    double s = 0;
    for (int t = -3; t <= 3; ++t) s += k[t + 3] * static_cast<double>(l.at(x + t, y));
    return s;
  };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool frame = x < 3 || y < 3 || x >= kW - 3 || y >= kH - 3;
      if (frame) {
        EXPECT_EQ(l.at(x, y), out.row(y)[x]) << x << "," << y;
        continue;
      }
      double smooth = 0;
      for (int t = -3; t <= 3; ++t) smooth += k[t + 3] * across(x, y + t);
      EXPECT_NEAR(smooth + 2.0 * (l.at(x, y) - smooth), out.row(y)[x], 2e-5) << x << "," << y;
    }
  }
}

TEST(EnhEdgeTest, AdaptiveGainRaisesSlopesOnly) {
  Plane l(30, 26, [](int x, int) { return x < 15 ? 0.2f : x == 15 ? 0.5f : 0.8f; });
  OwnedFloatPlane plain, adaptive;
  Sharpener a(1.5f, 1.5f, 0.f), b(1.5f, 1.5f, 2.f);
  a.enhanceLuma(*l, plain);
  b.enhanceLuma(*l, adaptive);
  EXPECT_EQ(0.f, b.ratioPlane.row(10)[5]);   // flat
  EXPECT_GT(b.ratioPlane.row(10)[15], 0.f);  // on the slope
  EXPECT_EQ(plain.row(10)[5], adaptive.row(10)[5]);
}

TEST(EnhEdgeTest, ConstantAndSmallPlanesPassUnchanged) {
  for (int size : {30, 6, 3}) {
    SCOPED_TRACE(size);
    Plane l(size, size, [&](int x, int y) { return size == 30 ? 0.42f : texture(x, y); });
    OwnedFloatPlane out;
    Sharpener e(1.5f, 2.f, 1.f);
    e.enhanceLuma(*l, out);
    // The rounded kernel taps sum to 1 only within 0.0002, so a constant comes back
    // within that; planes of 6 or fewer samples are all frame and come back exactly.
    const float tolerance = size == 30 ? 0.42f * 4e-4f : 0.f;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) EXPECT_NEAR(l.at(x, y), out.row(y)[x], tolerance);
  }
}

// alignChroma with luma 0 (smoothing keeps it 0 exactly): every candidate ties at 0, so the first in the scan
// (dy = -ry, dx = -rx) supplies the chroma unless the detail threshold keeps it.
TEST(EnhEdgeTest, AlignmentRadiiTiesAndThreshold) {
  struct Case {
    float sigma;
    float threshold;
    int r;
  };
  const Case kCases[] = {{0.5f, 0.f, 0}, {1.0f, 0.f, 1},  {2.0f, 0.f, 2},
                         {10.f, 0.f, 6}, {2e30f, 0.f, 6}, {2.0f, 0.05f, 0}};
  const int w = 20, h = 18;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sigma << " " << c.threshold);
    Plane l(w, h, [](int, int) { return 0.f; });
    Plane cb(w, h, [](int x, int y) { return static_cast<float>(100 * y + x); });
    Plane cr(w, h, [](int x, int y) { return static_cast<float>(-100 * y - x); });
    OwnedFloatPlane cbOut, crOut;
    Sharpener e(0.f, 1.f, 0.f);
    e.alignSigmaX = e.alignSigmaY = c.sigma;
    e.alignThreshold = c.threshold;
    e.alignChroma(*l, *cb, *cr, cbOut, crOut);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= c.r && x < w - c.r && y >= c.r && y < h - c.r;
        const int from = inside ? 100 * (y - c.r) + (x - c.r) : 100 * y + x;
        ASSERT_EQ(static_cast<float>(from), cbOut.row(y)[x]) << x << "," << y;
        ASSERT_EQ(static_cast<float>(-from), crOut.row(y)[x]) << x << "," << y;
      }
    }
  }
}

TEST(EnhEdgeTest, AlignmentPicksTheNearestLuma) {
  // A luma step at x = 10 and a chroma step at x = 12: pixels 10 and 11 sit on the bright
  // side of the luma edge but carry the dark side's chroma; alignment fixes that.
  const int w = 24, h = 16;
  Plane l(w, h, [](int x, int) { return x < 10 ? 0.1f : 0.9f; });
  Plane cb(w, h, [](int x, int) { return x < 12 ? -1.f : 1.f; });
  Plane cr(w, h, [](int x, int) { return x < 12 ? -1.f : 1.f; });
  Sharpener e(0.f, 1.f, 0.f);
  e.alignSigmaX = e.alignSigmaY = 2.0f;
  e.alignThreshold = 0.05f;
  e.apply(*l, *cb, *cr);
  EXPECT_EQ(1.f, cb.at(11, 8));
  EXPECT_EQ(-1.f, cb.at(5, 8));
  EXPECT_EQ(1.f, cr.at(20, 8));
}

}  // namespace
}  // namespace qv
