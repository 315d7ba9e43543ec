// IMG storage paths, guard row, region of interest and failure codes.
#include "image/img.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"

namespace qv {
namespace {

TEST(ImgTest, StepFromKitAndFromHeapFallback) {
  test::FailingAllocations failing;
  struct Case {
    int width;
    int kitStep;
    int heapStep;
  };
  // Kit steps are multiples of 32 bytes: 60 floats take 240 bytes and get 256, and a single float
  // gets 32. The heap steps are 16 bytes larger in each case.
  const Case kCases[] = {{64, 256, 272}, {60, 256, 272}, {1, 32, 48}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    {
      GIMG<float> kit(c.width, 4);
      EXPECT_TRUE(kit.fromKit);
      EXPECT_EQ(c.kitStep, kit.step);
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(kit.data) % 32);
    }
    // Armed only after the kit image is gone, so that the failure hits the next constructor, which
    // then falls back to the heap.
    failing.plane(0, 1);
    GIMG<float> heap(c.width, 4);
    EXPECT_FALSE(heap.fromKit);
    EXPECT_EQ(c.heapStep, heap.step);
    EXPECT_EQ(heap.data, heap.origin);
  }
}

TEST(ImgTest, GuardRowHoldsWidthElements) {
  IMG3<unsigned char> img(10, 3);
  // The guard row follows the last image row. The step counts bytes, hence the cast before adding
  // three rows.
  const unsigned char* guard = reinterpret_cast<unsigned char*>(img.data) + 3 * img.step;
  // A row of this image takes 30 bytes, but only the first 10 of the guard row carry the pattern.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0x6D, guard[i]) << i;
  // Bytes past the first `width` elements are not guarded: destruction does not throw.
  reinterpret_cast<unsigned char*>(img.data)[3 * img.step + 10] = 0;
  reinterpret_cast<unsigned char*>(img.data)[3 * img.step + 29] = 0;
}

// A float plane's guard is no value ordinary samples carry: a row written one too far with
// any of them is caught.
TEST(ImgTest, FloatGuardCatchesOverrunsByOrdinaryValues) {
  for (const float v : {0.f, 1.f, -1.f, 0.5f, 255.f}) {
    // The guard is checked in the destructor, which may throw. Allocating with new lets the delete
    // happen inside the try block.
    auto* img = new GIMG<float>(3, 2);
    img->guardRow()[2] = v;
    try {
      delete img;
      FAIL() << v << " not caught";
    } catch (int code) {
      EXPECT_EQ(kErrGuardRow, code) << v;
    }
  }
}

TEST(ImgTest, DamagedGuardThrows103) {
  auto* img = new GIMG<unsigned short>(7, 5);
  reinterpret_cast<unsigned char*>(img->guardRow())[13] = 0;  // last guarded byte
  try {
    delete img;
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(kErrGuardRow, code);
  }
}

// A second exception leaving a destructor during unwinding would end the program through
// std::terminate. Catching 7 shows that the destructor kept quiet about the damaged guard.
TEST(ImgTest, DamagedGuardDuringUnwindingDoesNotTerminate) {
  try {
    GIMG<unsigned char> img(4, 4);
    img.guardRow()[0] = 0;
    throw 7;
  } catch (int code) {
    EXPECT_EQ(7, code);
  }
}

TEST(ImgTest, StorageFailureCodeBySize) {
  test::FailingAllocations failing;
  struct Case {
    int w;
    int h;
    int code;
  };
  // The first two sizes have the same area, so their different codes come from the shape: 112 when
  // wider than tall and 113 when taller than wide. The square one gives 102.
  const Case kCases[] = {{4000, 2000, 112}, {2000, 4000, 113}, {3000, 3000, 102}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    // Both sources have to fail, or the heap would step in for the kit. The failures are used up
    // by one image and are armed again for each case.
    failing.plane(0, 1).heap(0, 1);
    try {
      GIMG<unsigned char> img(c.w, c.h);
      FAIL() << "no throw";
    } catch (int code) {
      EXPECT_EQ(c.code, code);
    }
  }
}

TEST(ImgTest, ShiftOriginAndResetRoi) {
  IMG3<float> img(20, 10);
  img.shiftOrigin(3, 3);
  // One pixel is three floats, 12 bytes, so the origin moves by three rows and 36 bytes.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(img.data) + 3 * img.step + 3 * 12,
            reinterpret_cast<unsigned char*>(img.origin));
  // Shifting the origin shrinks the region by the same amount, 20 - 3 and 10 - 3, which keeps its
  // far edges where they were.
  EXPECT_EQ(17, img.roiWidth);
  EXPECT_EQ(7, img.roiHeight);
  img.resetRoi();
  EXPECT_EQ(img.data, img.origin);
  EXPECT_EQ(20, img.roiWidth);
  EXPECT_EQ(10, img.roiHeight);
}

}  // namespace
}  // namespace qv
