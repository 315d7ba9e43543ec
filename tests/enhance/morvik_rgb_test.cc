// The artifact-removal core: copy counts, value scale, determinism and failures.
#include "enhance/morvik_rgb.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/omp_threads.h"
#include "tests/support/planes.h"

namespace qv {
namespace {

using test::TilePlanes;

float noise(int k, int x, int y) {
  const unsigned h = (x * 73856093u) ^ (y * 19349663u) ^ (k * 83492791u);
  return static_cast<float>((h >> 8) % 1000) / 999.f;
}

MorvikRGB core(int shiftStep, int quality = 40) {
  MorvikRGB m;
  m.sampling = prim::JpegSampling::k2x1;
  m.shiftStep = shiftStep;
  m.quality = static_cast<std::uint8_t>(quality);
  return m;
}

TEST(MorvikRGBTest, CopiesPerShiftStep) {
  const int kCases[][2] = {{1, 64}, {2, 16}, {4, 4}, {8, 1}, {20, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c[0]);
    TilePlanes t(16, 12, noise);
    EXPECT_EQ(c[1], core(c[0]).Proc(t.ptrs));
  }
}

TEST(MorvikRGBTest, OutputStaysInTheCodecRange) {
  // Inputs beyond both ends enter the codec as 0 and 255.
  TilePlanes t(20, 20, [](int k, int x, int y) { return (noise(k, x, y) - 0.5f) * 3.f; });
  core(1, 10).Proc(t.ptrs);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        EXPECT_GE(t.at(k, x, y), 0.f);
        EXPECT_LE(t.at(k, x, y), 255.f / 255.5f);
      }
}

TEST(MorvikRGBTest, FlatTileComesBackInItsEightBitForm) {
  // At quality 100 a flat picture survives every recompression, so the result is
  // trunc(v 255.5) / 255.5.
  const float v[3] = {0.3f, 0.7f, (250 + 0.49f) / 256.f};
  TilePlanes t(13, 7, [&](int k, int, int) { return v[k]; });
  EXPECT_EQ(64, core(1, 100).Proc(t.ptrs));
  for (int k = 0; k < 3; ++k) {
    const float want = std::trunc(v[k] * 255.5f) / 255.5f;
    EXPECT_NEAR(want, t.at(k, 6, 3), 1e-6f) << k;
    EXPECT_EQ(t.at(k, 0, 0), t.at(k, 12, 6));
  }
  EXPECT_NEAR(250.f / 255.5f, t.at(2, 0, 0), 1e-6f);  // 8-bit 250 enters the codec as 250
}

TEST(MorvikRGBTest, TinyTilesAndThreadCountsGiveTheSameResult) {
  for (int size : {1, 5, 37}) {
    SCOPED_TRACE(size);
    TilePlanes one(size, size + 2, noise), two(size, size + 2, noise);
    {
      const test::OmpThreads threads(1);
      core(1).Proc(one.ptrs);
    }
    {
      const test::OmpThreads threads(2);
      core(1).Proc(two.ptrs);
    }
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < size + 2; ++y)
        for (int x = 0; x < size; ++x) ASSERT_EQ(one.at(k, x, y), two.at(k, x, y));
  }
}

TEST(MorvikRGBTest, SmoothsBlockEdges) {
  // A hard vertical edge: every output column lies between its neighbours' input values.
  TilePlanes t(32, 16, [](int, int x, int) { return x < 13 ? 0.2f : 0.8f; });
  core(1, 10).Proc(t.ptrs);
  EXPECT_GT(t.at(1, 12, 8), 0.2f);
  EXPECT_LT(t.at(1, 12, 8), 0.8f);
}

TEST(MorvikRGBTest, MissingStreamBufferThrows114) {
  TilePlanes t(16, 16, noise);
  MorvikRGB codec = core(1);
  codec.engine = RoundTripEngine::kCodec;  // only the codec needs a stream buffer
  test::FailingAllocations failing;
  failing.heap(0, 1);
  try {
    codec.Proc(t.ptrs);
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(114, code);
  }
}

}  // namespace
}  // namespace qv
