// Interleaved <-> planar conversions and their rounding.
#include "primitives/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv::prim {
namespace {

TEST(ConvertTest, RoundSatIsNearestEvenAndSaturates) {
  struct Case {
    float in;
    float hi;
    float want;
  };
  // Ties go to the even neighbour, so 1.5 and 2.5 both give 2 and 254.5 gives 254, while 254.51 is
  // no tie and goes up. The second number is the upper limit, which changes with the sample depth.
  // NaN has to end as 0, although every ordered comparison with it is false.
  const Case kCases[] = {{0.5f, 255, 0},
                         {1.5f, 255, 2},
                         {2.5f, 255, 2},
                         {254.5f, 255, 254},
                         {254.51f, 255, 255},
                         {-3.f, 255, 0},
                         {300.f, 255, 255},
                         {65534.5f, 65535, 65534},
                         {70000.f, 65535, 65535},
                         {std::numeric_limits<float>::quiet_NaN(), 255, 0},
                         {std::numeric_limits<float>::infinity(), 255, 255}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, roundSat(c.in, c.hi));
  }
}

// Whole numbers up to 65535 are exact in a float, so a split followed by a merge must give back
// the very same samples.
TEST(ConvertTest, SplitThenMergeRestoresSamplesOfBothDepths) {
  const int w = 37, h = 3;  // odd width: no vector-length assumptions
  std::vector<std::uint16_t> src(3 * w * h);
  // Keeps bits 16 to 31 of the product, which scatters the samples over the 16-bit range.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
  std::vector<float> planes(3 * w * h);
  // The three planes lie one after the other in a single vector. Steps are in bytes: 4 * w for
  // floats here, and 6 * w below for three 16-bit samples per pixel.
  const PlaneView<float> p[3] = {
      {&planes[0], 4 * w, w, h}, {&planes[w * h], 4 * w, w, h}, {&planes[2 * w * h], 4 * w, w, h}};
  ASSERT_EQ(kStsOk, splitC3ToF32(PlaneView<const std::uint16_t>{src.data(), 6 * w, w, h}, p));
  EXPECT_EQ(src[3 * w + 4], p[1].row(1)[1]);  // pixel (1, 1), channel 1
  std::vector<std::uint16_t> back(src.size());
  // An array of mutable views does not convert to an array of const views, so the merge needs this
  // second array.
  const PlaneView<const float> cp[3] = {p[0], p[1], p[2]};
  ASSERT_EQ(kStsOk, mergeF32ToC3(cp, PlaneView<std::uint16_t>{back.data(), 6 * w, w, h}));
  EXPECT_EQ(src, back);

  std::vector<std::uint8_t> src8(3 * w), back8(3 * w);
  // Values above 255 wrap in the cast: i = 37 gives 259, stored as 3.
  for (int i = 0; i < 3 * w; ++i) src8[i] = static_cast<std::uint8_t>(7 * i);
  // Reuses the first row of each plane. It still holds 16-bit samples, which the 8-bit split has
  // to overwrite.
  const PlaneView<float> row[3] = {p[0].rect(0, 0, w, 1), p[1].rect(0, 0, w, 1), p[2].rect(0, 0, w, 1)};
  const PlaneView<const float> crow[3] = {row[0], row[1], row[2]};
  ASSERT_EQ(kStsOk, splitC3ToF32(PlaneView<const std::uint8_t>{src8.data(), 3 * w, w, 1}, row));
  ASSERT_EQ(kStsOk, mergeF32ToC3(crow, PlaneView<std::uint8_t>{back8.data(), 3 * w, w, 1}));
  EXPECT_EQ(src8, back8);
}

TEST(ConvertTest, RefusesNullEmptyAndMismatchedViews) {
  std::uint8_t px[6] = {};
  float f[6] = {};
  const PlaneView<const std::uint8_t> one{px, 3, 1, 1};
  // Only the last plane is null, so looking at the first one alone would not be enough.
  const PlaneView<float> p[3] = {{f, 4, 1, 1}, {f + 1, 4, 1, 1}, {nullptr, 4, 1, 1}};
  EXPECT_EQ(kStsNullPtr, splitC3ToF32(one, p));
  // Source and planes agree on a width of 0, which leaves emptiness as the only reason to refuse.
  const PlaneView<float> empty[3] = {{f, 4, 0, 1}, {f + 1, 4, 0, 1}, {f + 2, 4, 0, 1}};
  EXPECT_EQ(kStsSizeErr, splitC3ToF32(PlaneView<const std::uint8_t>{px, 3, 0, 1}, empty));
  const PlaneView<float> wider[3] = {{f, 8, 2, 1}, {f + 2, 8, 2, 1}, {f + 4, 8, 2, 1}};
  EXPECT_EQ(kStsSizeErr, splitC3ToF32(one, wider));  // nothing is written past the one pixel
  EXPECT_EQ(0.f, f[1]);
}

}  // namespace
}  // namespace qv::prim
