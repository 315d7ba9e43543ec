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

TEST(ConvertTest, SplitThenMergeRestoresSamplesOfBothDepths) {
  const int w = 37, h = 3;  // odd width: no vector-length assumptions
  std::vector<std::uint16_t> src(3 * w * h);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
  std::vector<float> planes(3 * w * h);
  float* const p[3] = {&planes[0], &planes[w * h], &planes[2 * w * h]};
  const int steps[3] = {4 * w, 4 * w, 4 * w};
  ASSERT_EQ(kStsOk, splitC3ToF32(src.data(), 6 * w, p, steps, {w, h}));
  EXPECT_EQ(src[3 * w + 4], p[1][w + 1]);  // pixel (1, 1), channel 1
  std::vector<std::uint16_t> back(src.size());
  const float* const cp[3] = {p[0], p[1], p[2]};
  ASSERT_EQ(kStsOk, mergeF32ToC3(cp, steps, back.data(), 6 * w, {w, h}));
  EXPECT_EQ(src, back);

  std::vector<std::uint8_t> src8(3 * w), back8(3 * w);
  for (int i = 0; i < 3 * w; ++i) src8[i] = static_cast<std::uint8_t>(7 * i);
  ASSERT_EQ(kStsOk, splitC3ToF32(src8.data(), 3 * w, p, steps, {w, 1}));
  ASSERT_EQ(kStsOk, mergeF32ToC3(cp, steps, back8.data(), 3 * w, {w, 1}));
  EXPECT_EQ(src8, back8);
}

TEST(ConvertTest, RefusesNullAndEmpty) {
  std::uint8_t px[3] = {};
  float f[3] = {};
  float* const p[3] = {f, f + 1, nullptr};
  const int steps[3] = {4, 4, 4};
  EXPECT_EQ(kStsNullPtr, splitC3ToF32(px, 3, p, steps, {1, 1}));
  float* const q[3] = {f, f + 1, f + 2};
  EXPECT_EQ(kStsSizeErr, splitC3ToF32(px, 3, q, steps, {0, 1}));
}

}  // namespace
}  // namespace qv::prim
