// The auto-level exports' integer arithmetic, on the worked examples.
#include "enhance/auto_gain.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "api/qvimorvik30.h"
#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"

namespace qv {
namespace {

using Pixels = std::vector<unsigned char>;

// One row of pixels given as RGB triples.
int view(Pixels& px, int type, int level) {
  return qvRGB2YCbCrAutoLevel(px.data(), static_cast<int>(px.size()), static_cast<int>(px.size() / 3), 1, type, level);
}

TEST(AutoLevelTest, PreviewGainInEighths) {
  // Channel means 64, 10, 10 (the largest 64): target 128 gives k = 15.
  Pixels px = {100, 10, 10, 28, 10, 10, 200, 10, 10, 0, 10, 10, 0, 10, 10};
  ASSERT_EQ(1, qvPreviewAutoLevel(px.data(), 15, 5, 1, 128.f));
  EXPECT_EQ(188, px[0]);  // 1500 / 8 = 187.5, tie to even
  EXPECT_EQ(255, px[6]);  // saturated
  EXPECT_EQ(19, px[1]);   // 150 / 8 = 18.75
}

TEST(AutoLevelTest, PreviewNeverDarkensAndBlackStaysBlack) {
  Pixels px = {64, 64, 64};
  const Pixels before = px;
  EXPECT_EQ(1, qvPreviewAutoLevel(px.data(), 3, 1, 1, 64.f));  // d just below 1
  EXPECT_EQ(before, px);
  // A NaN target (found by fuzzing) changes nothing either.
  EXPECT_EQ(1, qvPreviewAutoLevel(px.data(), 3, 1, 1, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(before, px);
  Pixels black(12, 0);
  EXPECT_EQ(1, qvPreviewAutoLevel(black.data(), 12, 4, 1, 100.f));  // k = 250
  EXPECT_EQ(Pixels(12, 0), black);
}

TEST(AutoLevelTest, ViewsAtLevelZero) {
  struct Case {
    int type;
    Pixels in;
    Pixels want;
  };
  const Case kCases[] = {
      {1, {255, 0, 0}, {82, 82, 82}},  {3, {0, 0, 255}, {240, 240, 240}}, {2, {77, 77, 77}, {130, 130, 130}},
      {2, {255, 0, 0}, {255, 54, 54}}, {4, {255, 0, 0}, {240, 240, 240}}, {0, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    Pixels px = c.in;
    EXPECT_EQ(1, view(px, c.type, 0));
    EXPECT_EQ(c.want, px);
  }
}

TEST(AutoLevelTest, RefusedCallsLeaveTheImage) {
  Pixels px = {10, 20, 30};
  for (int type : {-1, 5}) EXPECT_EQ(0, view(px, type, 200));
  EXPECT_EQ(1, view(px, 0, 1));
  EXPECT_EQ((Pixels{10, 20, 30}), px);
  EXPECT_EQ(0, qvPreviewAutoLevel(nullptr, 3, 1, 1, 100.f));
  EXPECT_EQ(0, qvPreviewAutoLevel(px.data(), 2, 1, 1, 100.f));
  EXPECT_EQ(0, qvRGB2YCbCrAutoLevel(px.data(), 2, 1, 1, 1, 100));
  EXPECT_EQ(1, qvPreviewAutoLevel(px.data(), 3, 0, 1, 100.f));  // empty: nothing to do
  EXPECT_EQ((Pixels{10, 20, 30}), px);

  // No storage for the work planes, or for the measurement plane.
  {
    test::FailingAllocations failing;
    failing.plane(0, 1);
    EXPECT_EQ(0, view(px, 1, 0));
    failing.plane(3, 1).heap(0, 1);
    EXPECT_EQ(0, view(px, 3, 200));
  }
  EXPECT_EQ((Pixels{10, 20, 30}), px);
}

TEST(AutoLevelTest, StretchChromaAbout128) {
  // Excursions: above 128 mean (112 + 12) / 5, below (28 + 112) / 5; g = 40 / 29 -> h = 11.
  Pixels plane = {16, 100, 128, 140, 240};
  stretchChroma({plane.data(), 5, 5, 1}, 40);
  // o = 128 - 1024 / 11 = 35; c -> (c - 35) * 11 / 8.
  EXPECT_EQ((Pixels{0, 89, 128, 144, 255}), plane);
  // A small level leaves the plane.
  Pixels flat = {120, 130};
  stretchChroma({flat.data(), 2, 2, 1}, 2);
  EXPECT_EQ((Pixels{120, 130}), flat);
}

TEST(AutoLevelTest, GainOnLumaView) {
  Pixels px = {40, 40, 40, 40, 40, 40};
  ASSERT_EQ(1, view(px, 1, 100));
  // Y = 50; k = trunc(8 * 100 / 50.0001) = 15; 50 * 15 / 8 = 93.75.
  EXPECT_EQ(Pixels(6, 94), px);
}

}  // namespace
}  // namespace qv
