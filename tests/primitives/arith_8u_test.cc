// 8-bit whole-plane operations.
#include "primitives/arith_8u.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::prim {
namespace {

TEST(Arith8uTest, MulCScaleRoundsHalfToEvenAndSaturates) {
  struct Case {
    std::uint8_t v;
    std::uint8_t k;
    std::uint8_t want;
  };
  // The product is divided by 2 to the power 3. 1 * 12 / 8 = 1.5 goes up to 2 while 3 * 12 / 8 =
  // 4.5 goes down to 4, both to the even neighbour; 200 * 15 / 8 = 375 stops at 255.
  const Case kCases[] = {{1, 12, 2},     {3, 12, 4},  {5, 12, 8},    {100, 15, 188},
                         {200, 15, 255}, {0, 250, 0}, {255, 8, 255}, {7, 8, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << int(c.v) << "*" << int(c.k));
    std::uint8_t px = c.v;
    ASSERT_EQ(kStsOk, mulCScaleC1(c.k, 3, PlaneView<std::uint8_t>{&px, 1, 1, 1}));
    EXPECT_EQ(c.want, px);
  }
}

TEST(Arith8uTest, MeansPerChannel) {
  // 2 x 2 pixels with a padded step; the padding must not count.
  std::vector<std::uint8_t> img = {1, 2, 3, 5, 6, 7, 99, 99, 9, 10, 11, 13, 14, 15, 99, 99};
  double m[3];
  // The step of 8 bytes skips two bytes after each row of 6. Channel 0 is then (1 + 5 + 9 + 13) /
  // 4 = 7.
  ASSERT_EQ(kStsOk, meanC3(PlaneView<const std::uint8_t>{img.data(), 8, 2, 2}, m));
  EXPECT_DOUBLE_EQ(7.0, m[0]);
  EXPECT_DOUBLE_EQ(8.0, m[1]);
  EXPECT_DOUBLE_EQ(9.0, m[2]);
}

TEST(Arith8uTest, SaturatingSubtractions) {
  std::uint8_t p[4] = {0, 100, 128, 255}, out[4];
  const PlaneView<const std::uint8_t> in{p, 4, 4, 1};
  const PlaneView<std::uint8_t> to{out, 4, 4, 1};
  // Computes v - 128 with negative results held at 0, so only 255 leaves anything, 127.
  subCSat(in, 128, to);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 127}), std::vector<int>(out, out + 4));
  // The operands are swapped: 128 - v, so 100 gives 28 and values of 128 or more give 0.
  subFromCSat(128, in, to);
  EXPECT_EQ((std::vector<int>{128, 28, 0, 0}), std::vector<int>(out, out + 4));
}

}  // namespace
}  // namespace qv::prim
