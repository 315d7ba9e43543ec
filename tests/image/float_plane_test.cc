// FloatPlane storage and operations.
#include "image/float_plane.h"

#include <gtest/gtest.h>

#include "image/exceptions.h"
#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"

namespace qv {
namespace {

// Owns a plane for the test's scope.
struct Owned {
  FloatPlane p;
  ~Owned() { FloatPlane::release(&p); }
};

void fillRamp(FloatPlane* p) {
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x) p->row(y)[x] = static_cast<float>(100 * y + x);
}

TEST(FloatPlaneTest, EmptySizeHasNoStorage) {
  Owned o;
  {
    test::FailingAllocations failing;
    failing.plane(0, 1);  // would throw if the allocator were asked
    FloatPlane::create(&o.p, 0, 5);
  }
  EXPECT_EQ(nullptr, o.p.data);
  EXPECT_EQ(0, o.p.step);
  EXPECT_EQ(0, o.p.width);
  EXPECT_EQ(5, o.p.height);
}

TEST(FloatPlaneTest, AllocatorFailureThrowsAndLeavesNoStorage) {
  Owned o;
  {
    test::FailingAllocations failing;
    failing.plane(0, 1);
    EXPECT_THROW(FloatPlane::create(&o.p, 8, 8), MemoryException);
  }
  EXPECT_EQ(nullptr, o.p.data);
  EXPECT_EQ(8, o.p.width);
}

TEST(FloatPlaneTest, EnsureSizeKeepsSamplesOnlyAtSameSize) {
  Owned o;
  FloatPlane::create(&o.p, 9, 4);
  fillRamp(&o.p);
  FloatPlane::ensureSize(&o.p, 9, 4);
  EXPECT_EQ(304.f, o.p.row(3)[4]);
  FloatPlane::ensureSize(&o.p, 10, 4);
  EXPECT_EQ(10, o.p.width);
  EXPECT_NE(nullptr, o.p.data);
}

TEST(FloatPlaneTest, CopyFromResizesDestination) {
  Owned a, b;
  FloatPlane::create(&a.p, 13, 3);
  fillRamp(&a.p);
  FloatPlane::create(&b.p, 2, 2);
  FloatPlane::copyFrom(a.p, &b.p);
  ASSERT_EQ(13, b.p.width);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(a.p.row(y)[x], b.p.row(y)[x]);
}

TEST(FloatPlaneTest, CopyFrameLeavesInteriorUntouched) {
  Owned a, b;
  FloatPlane::create(&a.p, 10, 8);
  FloatPlane::create(&b.p, 10, 8);
  fillRamp(&a.p);
  FloatPlane::fill(&b.p, -1.f);
  FloatPlane::copyFrame(a.p, &b.p, 3, 2);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool frame = y < 2 || y >= 6 || x < 3 || x >= 7;
      EXPECT_EQ(frame ? a.p.row(y)[x] : -1.f, b.p.row(y)[x]) << x << "," << y;
    }
  }
}

TEST(FloatPlaneTest, ViewOwnsNothing) {
  float samples[6] = {1, 2, 3, 4, 5, 6};
  const FloatPlane v = FloatPlane::view(samples, 12, {3, 2});
  EXPECT_EQ(5.f, v.row(1)[1]);
}

}  // namespace
}  // namespace qv
