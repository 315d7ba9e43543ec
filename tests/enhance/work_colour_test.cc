// The working colour space.
#include "enhance/work_colour.h"

#include <gtest/gtest.h>

#include "tests/support/planes.h"

namespace qv {
namespace {

using test::TilePlanes;

TEST(WorkColourTest, BlackAndWhite) {
  struct Case {
    ChromaOffset offset;
    float rgb;
    float want[3];
  };
  // Grey carries no chroma, so black and white give the same last two values: the bare offsets for
  // kPositive and 0 for kCentred. Only the first value follows the brightness, from 0 to 0.713272.
  const Case kCases[] = {{ChromaOffset::kPositive, 0.f, {0.f, 0.61176f, 0.53725f}},
                         {ChromaOffset::kCentred, 0.f, {0.f, 0.f, 0.f}},
                         {ChromaOffset::kPositive, 1.f, {0.713272f, 0.61176f, 0.53725f}},
                         {ChromaOffset::kCentred, 1.f, {0.713272f, 0.f, 0.f}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.offset == ChromaOffset::kCentred ? "centred " : "positive ") << c.rgb);
    TilePlanes t(2, 2, [&](int, int, int) { return c.rgb; });
    rgbToWorkYCbCr(t.ptrs, c.offset);
    // The coefficients of a row sum to 0 only within 1e-6, plus float rounding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.want[k], t.at(k, 1, 1), 2e-6f);
  }
}

TEST(WorkColourTest, RoundTripWithinThreeHundredThousandths) {
  for (ChromaOffset offset : {ChromaOffset::kPositive, ChromaOffset::kCentred}) {
    // Covers 0 to 1 in sixteenths with different values per channel: k = 1, x = 2, y = 0 gives 19
    // % 17 = 2, so 0.125.
    TilePlanes t(17, 9, [](int k, int x, int y) { return static_cast<float>((x * 7 + y * 13 + k * 5) % 17) / 16.f; });
    rgbToWorkYCbCr(t.ptrs, offset);
    // Both conversions work in place and must be given the same offset. The input is gone by now,
    // so the check below computes it again.
    workYCbCrToRgb(t.ptrs, offset);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x)
          EXPECT_NEAR(static_cast<float>((x * 7 + y * 13 + k * 5) % 17) / 16.f, t.at(k, x, y), 3e-5f);
  }
}

}  // namespace
}  // namespace qv
