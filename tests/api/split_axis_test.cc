// The tile grid along one axis.
#include "api/split_axis.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(SplitAxisTest, TileAdvanceCount) {
  struct Case {
    int n;
    int tile;
    int advance;
    int count;
  };
  // Neighbouring rows pin the switches: 383 to 384 goes from one tile to two, 707 to 708 from two
  // to three. The tiles always cover the axis: for 1000, 4 * 187 + 256 = 1004.
  const Case kCases[] = {{1, 4, 4, 1},        {301, 304, 304, 1},  {383, 384, 384, 1}, {384, 208, 192, 2},
                         {500, 272, 252, 2},  {707, 384, 356, 2},  {708, 256, 227, 3}, {762, 256, 254, 3},
                         {1000, 256, 187, 5}, {1024, 256, 193, 5}, {2000, 256, 219, 9}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    const AxisSplit s = splitAxis(c.n, 256, 0.078125f);
    EXPECT_EQ(c.tile, s.tile);
    EXPECT_EQ(c.advance, s.advance);
    EXPECT_EQ(c.count, s.count);
  }
}

}  // namespace
}  // namespace qv
