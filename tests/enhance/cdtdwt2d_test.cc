// The dual-tree complex wavelet transform.
#include "enhance/cdtdwt2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qv {
namespace {

// A plane of w x h floats with a row step of w.
struct Data {
  int w, h;
  std::vector<float> v;
  Data(int width, int height, float (*f)(int, int)) : w(width), h(height), v(static_cast<std::size_t>(width) * height) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v[y * w + x] = f(x, y);
  }
  // Row steps are in bytes, 4 per float, while v is indexed in floats.
  int step() const { return 4 * w; }
};

float texture(int x, int y) {
  return std::sin(x * 0.37f) * std::cos(y * 0.21f) + 0.01f * static_cast<float>((x * 7 + y * 13) % 17) + 0.5f;
}

// Forward, inverse and store of data into out (same size).
void roundTrip(CDTDWT2d& t, const Data& d, Data& out) {
  // A failed assertion leaves only this helper; the calling test carries on with whatever out
  // holds.
  ASSERT_EQ(0, t.loadImage(d.v.data(), d.step(), d.w, d.h));
  ASSERT_EQ(0, t.forward());
  ASSERT_EQ(0, t.inverse(false));
  ASSERT_EQ(0, t.storeImage(out.v.data(), out.step(), out.w, out.h));
}

TEST(CDTDWT2dTest, PaddedSizesAndLevelCounts) {
  CDTDWT2d t(300, 200, 5);
  // Sizes round up to a multiple of 2^(levels + 1): with 5 levels that is 64, so 300 becomes 320
  // and 200 becomes 256; with 7 levels it is 256, so 100 becomes 256.
  EXPECT_EQ(320, t.paddedWidth());
  EXPECT_EQ(256, t.paddedHeight());
  // A band of level l measures the padded size shifted right by l + 1: 320 >> 1 = 160 at level 0
  // and 320 >> 5 = 10 at level 4.
  EXPECT_EQ(160, t.subband(0, 0, true)->roiWidth);
  EXPECT_EQ(128, t.subband(0, 3, false)->roiHeight);
  EXPECT_EQ(10, t.subband(4, 5, true)->roiWidth);
  EXPECT_EQ(8, t.subband(4, 5, true)->roiHeight);
  EXPECT_EQ(10, t.subband(5, 3, true)->roiWidth);  // the final lowpass band of tree (1, 1)
  EXPECT_EQ(nullptr, t.subband(5, 4, true));
  EXPECT_EQ(nullptr, t.subband(0, 6, true));
  EXPECT_EQ(256, CDTDWT2d(100, 100, 7).paddedWidth());
  for (int bad : {-1, 8}) {
    // A constructor has no return code, so a bad level count arrives as a thrown int.
    try {
      CDTDWT2d x(64, 64, bad);
      FAIL() << bad;
    } catch (int code) {
      EXPECT_EQ(5, code);
    }
  }
}

TEST(CDTDWT2dTest, LoadImageContinuesTheDataWithItsOwnPeriod) {
  CDTDWT2d t(300, 200, 5);  // 320 x 256
  const Data small(150, 200, texture);
  // Data must cover at least half the padded size: 150 is below 320 / 2 = 160 and is refused,
  // while 160 x 128 below is just enough.
  EXPECT_EQ(2, t.loadImage(small.v.data(), small.step(), 150, 200));
  EXPECT_EQ(0.f, *t.image().at(10, 10));  // nothing copied

  const Data half(160, 128, texture);
  ASSERT_EQ(0, t.loadImage(half.v.data(), half.step(), 160, 128));
  // Rows -5 and 260 and columns past 319 lie in the border around the 320 x 256 band, so the
  // period must hold there too.
  for (int y : {-5, 0, 77, 127, 200, 260}) {
    for (int x = 160; x <= 324; ++x) ASSERT_EQ(*t.image().at(x - 160, y), *t.image().at(x, y)) << x << "," << y;
  }
  EXPECT_EQ(*t.image().at(3, 5), *t.image().at(3, 5 + 128));

  const Data big(400, 300, texture);
  // Larger data is cropped to 320 x 256, and the border then wraps with that size: column 322
  // shows 2, row 257 shows 1, and (-3, -4) shows (317, 252).
  ASSERT_EQ(0, t.loadImage(big.v.data(), big.step(), 400, 300));
  EXPECT_EQ(texture(319, 255), *t.image().at(319, 255));
  EXPECT_EQ(texture(2, 1), *t.image().at(322, 257));
  EXPECT_EQ(texture(317, 252), *t.image().at(-3, -4));
}

TEST(CDTDWT2dTest, ForwardThenInverseReturnsTheData) {
  // Data filling the band comes back to float rounding; narrower or lower data differs
  // in its first four columns or rows, because the band's padding continues the data's
  // own period while the transform treats the band as periodic with the padded size.
  struct Case {
    int w, h;
    bool colsDiffer, rowsDiffer;
  };
  // Five levels pad to multiples of 64: 128 x 64 fills its band exactly, whereas a width of 100 is
  // padded to 128 and a height of 50 to 64.
  const Case kCases[] = {{128, 64, false, false}, {100, 64, true, false}, {128, 50, false, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    CDTDWT2d t(c.w, c.h, 5);
    const Data d(c.w, c.h, texture);
    Data out(c.w, c.h, [](int, int) { return 0.f; });
    roundTrip(t, d, out);
    float edge = 0, rest = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const bool atEdge = (c.colsDiffer && x < 4) || (c.rowsDiffer && y < 4);
        // Edge and interior errors are kept apart so that the known edge difference cannot hide an
        // error elsewhere.
        float& worst = atEdge ? edge : rest;
        worst = std::max(worst, std::fabs(out.v[y * c.w + x] - d.v[y * c.w + x]));
      }
    }
    EXPECT_LT(rest, 2e-5f);
    if (c.colsDiffer || c.rowsDiffer) {
      // The lower bound pins the edge difference as expected behaviour; a change to the padding
      // that removes it fails here.
      EXPECT_GT(edge, 1e-3f);
    }
  }
}

TEST(CDTDWT2dTest, ConstantImageHasNoDetailAndScaledLowpass) {
  const float v = 0.75f;
  CDTDWT2d t(64, 64, 4);
  const Data d(64, 64, [](int, int) { return 0.75f; });
  ASSERT_EQ(0, t.loadImage(d.v.data(), d.step(), 64, 64));
  ASSERT_EQ(0, t.forward());
  for (int l = 0; l < 4; ++l) {
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        WBand& ll = t.band(l, i, j, 0);
        // Each level doubles a constant in the lowpass band: 0.75 gives 1.5 at level 0 and 12 at
        // level 3. The tolerance grows by the same factor.
        EXPECT_NEAR(v * std::pow(2.f, l + 1), *ll.at(1, 2), 1e-4f * std::pow(2.f, l + 1)) << l;
        // Band 0 is the lowpass; bands 1 to 3 hold detail, which a constant does not have.
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(0.f, *t.band(l, i, j, k).at(0, 1), 1e-5f);
      }
  }
}

TEST(CDTDWT2dTest, OnlyTreeOneOneReachesTheInverse) {
  // Real parts of orientations 0, 2, 4 and imaginary parts of 1, 3, 5 sit in trees that
  // feed tree (1, 1) through the combination; the other parts do not.
  const Data d(64, 64, texture);
  Data plain(64, 64, [](int, int) { return 0.f; });
  CDTDWT2d t(64, 64, 3);
  // The untouched round trip is the baseline, so transform rounding cancels out of the comparison
  // below.
  roundTrip(t, d, plain);
  for (int o = 0; o < 6; ++o) {
    for (bool real : {true, false}) {
      SCOPED_TRACE(testing::Message() << "orientation " << o << (real ? " real" : " imaginary"));
      // Loading and transforming afresh keeps one pass's altered coefficient out of the next.
      ASSERT_EQ(0, t.loadImage(d.v.data(), d.step(), 64, 64));
      ASSERT_EQ(0, t.forward());
      GIMG<float>* band = t.subband(1, o, real);
      band->origin[3] += 1.0f;
      ASSERT_EQ(0, t.inverse(false));
      Data out(64, 64, [](int, int) { return 0.f; });
      t.storeImage(out.v.data(), out.step(), 64, 64);
      float change = 0;
      for (std::size_t i = 0; i < out.v.size(); ++i) change = std::max(change, std::fabs(out.v[i] - plain.v[i]));
      // True for an even orientation's real part and an odd one's imaginary part: orientation 2
      // real gives true == true, orientation 3 imaginary false == false.
      const bool reaches = (o % 2 == 0) == real;
      if (reaches) {
        EXPECT_GT(change, 0.01f);
      } else {
        EXPECT_LT(change, 1e-5f);
      }
    }
  }
}

TEST(CDTDWT2dTest, MagnitudeAndLevelGains) {
  const Data d(64, 64, texture);
  CDTDWT2d t(64, 64, 2);
  ASSERT_EQ(0, t.loadImage(d.v.data(), d.step(), 64, 64));
  ASSERT_EQ(0, t.forward());
  // Level 0 of a 64 x 64 transform has 32 x 32 coefficients. Unlike loadImage and forward, which
  // return 0 here, magnitude returns 1.
  GIMG<float> m(32, 32);
  EXPECT_EQ(1, t.magnitude(0, 2, true, &m));
  // Subband rows are addressed with their 5-sample border, so row 9, column 12 is coefficient (7,
  // 4), which m, having no border, holds at row 4, column 7.
  const float re = t.subband(0, 2, true)->row(5 + 4)[5 + 7], im = t.subband(0, 2, false)->row(5 + 4)[5 + 7];
  EXPECT_FLOAT_EQ(1.6085f * std::sqrt(re * re + im * im), m.row(4)[7]);

  // levelGains writes as far as index 5, so the array needs six floats.
  float g[6];
  CDTDWT2d::levelGains(0.1f, g);
  EXPECT_EQ(1.0004f, g[0]);
  CDTDWT2d::levelGains(-3.f, g);
  EXPECT_EQ(1.0211f, g[5]);
  CDTDWT2d::levelGains(0.25f, g);
  EXPECT_NEAR(0.99125f, g[0], 1e-6f);
  CDTDWT2d::levelGains(2.0f, g);
  EXPECT_EQ(0.009f, g[0]);
  EXPECT_EQ(0.9965f, g[5]);
}

}  // namespace
}  // namespace qv
