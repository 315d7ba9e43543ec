// Float plane storage and operations.
#include "image/float_plane.h"

#include <gtest/gtest.h>

#include <utility>

#include "image/exceptions.h"
#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"

namespace qv {
namespace {

// The value tells the position, so a misplaced sample shows: row 3, column 4 holds 304. Values
// stay distinct for widths up to 100.
void fillRamp(const FloatPlane& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.row(y)[x] = static_cast<float>(100 * y + x);
}

// A width of 0 is enough to make the plane empty, yet the size asked for is still reported.
TEST(FloatPlaneTest, EmptySizeHasNoStorage) {
  test::FailingAllocations failing;
  failing.plane(0, 1);  // would throw if the allocator were asked
  const OwnedFloatPlane p = newFloatPlane(0, 5);
  EXPECT_EQ(nullptr, p.data());
  EXPECT_EQ(0, p.step());
  EXPECT_EQ(0, p.width());
  EXPECT_EQ(5, p.height());
}

TEST(FloatPlaneTest, AllocatorFailureThrows) {
  test::FailingAllocations failing;
  // Makes the next plane allocation fail.
  failing.plane(0, 1);
  EXPECT_THROW(newFloatPlane(8, 8), MemoryException);
}

TEST(FloatPlaneTest, EnsureSizeKeepsSamplesOnlyAtSameSize) {
  OwnedFloatPlane p = newFloatPlane(9, 4);
  fillRamp(viewOf(p));
  ensureSize(&p, 9, 4);
  EXPECT_EQ(304.f, p.row(3)[4]);
  // After a change of size just the new width and the presence of storage are checked; callers
  // must not count on the old samples.
  ensureSize(&p, 10, 4);
  EXPECT_EQ(10, p.width());
  EXPECT_NE(nullptr, p.data());
}

TEST(FloatPlaneTest, CopyIntoResizesDestination) {
  const OwnedFloatPlane a = newFloatPlane(13, 3);
  fillRamp(viewOf(a));
  OwnedFloatPlane b = newFloatPlane(2, 2);
  copyInto(viewOf(a), &b);
  // Fatal, because the loop below would read past the rows of b if it had kept its width of 2.
  ASSERT_EQ(13, b.width());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(a.row(y)[x], b.row(y)[x]);
}

TEST(FloatPlaneTest, MovedPlaneKeepsItsStorageOnce) {
  // Counts are compared with this starting value, since other blocks may be alive in the process.
  const long before = prim::liveBlocks();
  {
    OwnedFloatPlane a = newFloatPlane(4, 4);
    float* const data = a.data();
    OwnedFloatPlane b = std::move(a);
    EXPECT_EQ(data, b.data());
    EXPECT_EQ(nullptr, a.data());  // NOLINT(bugprone-use-after-move): moved-from is empty
    // Assigns to an object that was moved from, which must take the storage back without
    // allocating or freeing twice.
    a = std::move(b);
    EXPECT_EQ(data, a.data());
    EXPECT_EQ(before + 1, prim::liveBlocks());
  }
  EXPECT_EQ(before, prim::liveBlocks());
}

TEST(FloatPlaneTest, CopyFrameLeavesInteriorUntouched) {
  const OwnedFloatPlane a = newFloatPlane(10, 8), b = newFloatPlane(10, 8);
  fillRamp(viewOf(a));
  // The ramp has no negative values, so -1 marks the samples that copyFrame left alone.
  fill(viewOf(b), -1.f);
  // The frame is 3 columns wide at the left and right and 2 rows high at the top and bottom, which
  // leaves columns 3 to 6 of rows 2 to 5 as the interior.
  copyFrame(viewOf(a), viewOf(b), 3, 2);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool frame = y < 2 || y >= 6 || x < 3 || x >= 7;
      EXPECT_EQ(frame ? a.row(y)[x] : -1.f, b.row(y)[x]) << x << "," << y;
    }
  }
}

TEST(FloatPlaneTest, ViewOwnsNothing) {
  float samples[6] = {1, 2, 3, 4, 5, 6};
  // The step is in bytes: 12 is three floats, so row 1 starts at samples[3] and its element 1 is
  // 5.
  const FloatPlane v = prim::viewOf(samples, 12, prim::Size{3, 2});
  EXPECT_EQ(5.f, v.row(1)[1]);
}

}  // namespace
}  // namespace qv
