// The wavelet denoiser.
#include "enhance/cdtdwt2d_dn_ycbcr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/omp_threads.h"
#include "tests/support/planes.h"

namespace qv {
namespace {

using test::TilePlanes;

float scene(int k, int x, int y) {
  const float edge = x > 30 ? 0.3f : 0.f;
  const float noise = 0.02f * static_cast<float>(((x * 73856093u) ^ (y * 19349663u) ^ (k * 83492791u)) % 101) / 100.f;
  return (k == 0 ? 0.4f + edge : 0.1f * edge) + noise;
}

// Mean of plane k over columns x0 .. x1 - 1, all rows.
double columnMean(const TilePlanes& t, int k, int x0, int x1) {
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = x0; x < x1; ++x) sum += t.at(k, x, y);
  return sum / (64.0 * (x1 - x0));
}

// Mean absolute difference of horizontal neighbours in columns 4 .. 25 (no edge there).
double roughness(const TilePlanes& t, int k) {
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 4; x < 25; ++x) sum += std::fabs(t.at(k, x + 1, y) - t.at(k, x, y));
  return sum / (64.0 * 21);
}

// Runs the plain transform on one plane with the detail of level l scaled by gain[l].
void scaledRoundTrip(GIMG<float>* p, const float gain[5]) {
  CDTDWT2d t(p->width, p->height, 5);
  t.loadImage(p->origin, p->step, p->width, p->height);
  t.forward();
  for (int l = 0; l < 5; ++l)
    for (int o = 0; o < 6; ++o)
      for (bool real : {true, false}) {
        GIMG<float>* b = t.subband(l, o, real);
        for (int y = 0; y < b->roiHeight; ++y)
          for (int x = 0; x < b->roiWidth; ++x) b->row(y + 5)[x + 5] *= gain[l];
      }
  t.inverse(false);
  t.storeImage(p->origin, p->step, p->width, p->height);
}

TEST(DenoiserTest, ZeroStrengthsGiveTheCeilings) {
  // Strength 0: every non-zero coefficient gets its level's ceiling, 1 for luminance and
  // 2.0, 1.1, 1.05, 1, 1 for the colour differences.
  TilePlanes t(64, 64, scene), want(64, 64, scene);
  CDTDWT2dDnYCbCr dn;
  dn.setup(64, 64, 5);
  ASSERT_EQ(0, dn.denoise(t.ptrs[0], 0.f, 0.f, t.ptrs[1], t.ptrs[2], 0.f, 0.f, 0.f, 0.f));
  const float luma[5] = {1, 1, 1, 1, 1}, chroma[5] = {2.0f, 1.1f, 1.05f, 1, 1};
  scaledRoundTrip(want.ptrs[0], luma);
  scaledRoundTrip(want.ptrs[1], chroma);
  scaledRoundTrip(want.ptrs[2], chroma);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_NEAR(want.at(k, x, y), t.at(k, x, y), 1e-5f) << k << " " << x << "," << y;
}

TEST(DenoiserTest, StrongThresholdsFlattenNoiseButKeepTheLowpass) {
  // Flat planes with noise.
  const auto noisy = [](int k, int x, int y) { return scene(k, x, y) - (x > 30 ? (k == 0 ? 0.3f : 0.03f) : 0.f); };
  TilePlanes t(64, 64, noisy), before(64, 64, noisy);
  CDTDWT2dDnYCbCr dn;
  dn.setup(64, 64, 5);
  dn.lumaFloor = dn.chromaFloor = 0.f;
  ASSERT_EQ(0, dn.denoise(t.ptrs[0], 100.f, 0.f, t.ptrs[1], t.ptrs[2], 100.f, 100.f, 100.f, 0.f));
  // Every detail coefficient is gone: the noise with it, while the lowpass band keeps
  // the plane's mean.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(columnMean(before, k, 0, 64), columnMean(t, k, 0, 64), 1e-5);
    EXPECT_LT(roughness(t, k), 0.1 * roughness(before, k));
  }
}

TEST(DenoiserTest, LuminanceGuideKeepsColourDetail) {
  // The colour plane follows the luminance edge. With a high colour threshold its own
  // gain is the floor; a low guide threshold lets the luminance modulus keep it.
  double detail[2];
  for (int run = 0; run < 2; ++run) {
    TilePlanes t(64, 64, scene);
    CDTDWT2dDnYCbCr dn;
    dn.setup(64, 64, 5);
    dn.lumaFloor = dn.chromaFloor = 0.2f;
    const float guide = run == 0 ? 0.001f : 100.f;
    dn.denoise(t.ptrs[0], 0.001f, 0.f, t.ptrs[1], t.ptrs[2], guide, 10.f, 10.f, 0.f);
    detail[run] = columnMean(t, 1, 36, 60) - columnMean(t, 1, 4, 26);  // the step at x = 30
  }
  EXPECT_GT(detail[0], 0.025);
  EXPECT_LT(detail[1], 0.8 * detail[0]);
}

TEST(DenoiserTest, RefusedSizesLeaveThePlanes) {
  TilePlanes t(64, 64, scene), small(20, 20, scene);
  CDTDWT2dDnYCbCr dn;
  dn.setup(64, 48, 5);
  EXPECT_EQ(4, dn.denoise(t.ptrs[0], 1.f, 0.f, t.ptrs[1], t.ptrs[2], 1.f, 1.f, 1.f, 0.f));
  EXPECT_EQ(scene(0, 7, 9), t.at(0, 7, 9));
  // 20 samples are less than half the padded 64: nothing can be loaded.
  dn.setup(20, 20, 5);
  EXPECT_EQ(2, dn.denoise(small.ptrs[0], 1.f, 0.f, small.ptrs[1], small.ptrs[2], 1.f, 1.f, 1.f, 0.f));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(scene(k, 13, 4), small.at(k, 13, 4));
}

TEST(DenoiserTest, SetupKeepsTransformsOfTheSameSize) {
  CDTDWT2dDnYCbCr dn;
  dn.setup(64, 64, 5);
  const CDTDWT2d* first = dn.transforms[0].get();
  dn.setup(64, 64, 5);
  EXPECT_EQ(first, dn.transforms[0].get());
  dn.setup(96, 64, 5);
  EXPECT_EQ(128, dn.transforms[0]->paddedWidth());
}

TEST(DenoiserTest, PlanesInTurnEqualPlanesSideBySide) {
  // A tile alone has a team: three transforms, the planes side by side. A tile among
  // others has its thread: one transform, the planes in turn. Both give the same bits;
  // a denoiser of one transform set up again in a team gains the other two, one of three
  // keeps them.
  const auto run = [](int threads, CDTDWT2dDnYCbCr& dn, TilePlanes& t, int transforms) {
    const test::OmpThreads scope(threads);
    dn.setup(96, 80, 5);
    dn.lumaFloor = dn.chromaFloor = 0.2f;
    EXPECT_EQ(transforms, dn.transforms[2] ? 3 : 1) << threads << " threads";
    EXPECT_EQ(0, dn.denoise(t.ptrs[0], 0.02f, 0.5f, t.ptrs[1], t.ptrs[2], 0.02f, 0.04f, 0.06f, 0.5f));
  };
  CDTDWT2dDnYCbCr oneWay, otherWay;
  TilePlanes inTurn(96, 80, scene), sideBySide(96, 80, scene), again(96, 80, scene), back(96, 80, scene);
  run(1, oneWay, inTurn, 1);
  run(3, otherWay, sideBySide, 3);
  run(3, oneWay, again, 3);
  run(1, otherWay, back, 3);
  for (const TilePlanes* other : {&sideBySide, &again, &back})
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x) ASSERT_EQ(inTurn.at(k, x, y), other->at(k, x, y)) << k << " " << x << "," << y;
}

}  // namespace
}  // namespace qv
