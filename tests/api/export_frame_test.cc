// The export frame: results, progress, cancellation, release of the strip buffer on
// every way out, refusal of unusable requests, bit-exact identity and in-place processing.
#include "api/export_frame.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "image/exceptions.h"
#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/fake_host.h"
#include "tests/support/omp_threads.h"

namespace qv {
namespace {

using test::FakeHost;
using test::HostImage;

int identity(GIMG<float>* const*, TileOrigin) { return 1; }

// v -> 0.8 v + 0.1 on every sample: any sample processed twice shows.
int affine(GIMG<float>* const* planes, TileOrigin) {
  for (int k = 0; k < 3; ++k) {
    GIMG<float>& p = *planes[k];
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c) p.row(r)[c] = p.row(r)[c] * 0.8f + 0.1f;
  }
  return 1;
}

TEST(ExportFrameTest, IdentityStageIsBitExactForEverySizeAndFormat) {
  const int kSizes[][2] = {{1, 1}, {7, 3}, {383, 200}, {384, 384}, {708, 709}, {762, 17}, {1000, 300}};
  for (int bytes : {1, 2}) {
    for (const auto& size : kSizes) {
      SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " bytes " << bytes);
      HostImage src(size[0], size[1], bytes), dst(size[0], size[1], bytes);
      src.randomise(size[0] * 7 + bytes);
      dst.randomise(99);  // padding bytes must survive
      std::vector<std::uint8_t> want = dst.bytes;
      for (int r = 0; r < size[1]; ++r) std::memcpy(&want[r * dst.step], &src.bytes[r * src.step], size[0] * 3 * bytes);
      FakeHost host;
      const ImageRequest req = host.request(bytes == 1 ? FormatRGB8 : FormatRGB16, src.data(), src.step, dst.data(),
                                            dst.step, size[0], size[1]);
      ASSERT_EQ(1, runExport(&req, identity));
      EXPECT_EQ(want, dst.bytes);
      EXPECT_EQ(1, host.allocs);
      EXPECT_EQ(1, host.frees);
    }
  }
}

TEST(ExportFrameTest, InPlaceAndOverlappingBuffersEqualSeparateBuffers) {
  // Two tiles across and four strips: four threads take tiles of two strips at once.
  const int w = 300, h = 800;
  for (int bytes : {1, 2}) {
    const int format = bytes == 1 ? FormatRGB8 : FormatRGB16;
    HostImage src(w, h, bytes), ref(w, h, bytes);
    src.randomise(5);
    FakeHost host;
    ImageRequest req = host.request(format, src.data(), src.step, ref.data(), ref.step, w, h);
    ASSERT_EQ(1, runExport(&req, affine));

    for (const auto& [threads, concurrency] :
         {std::pair{1, TileConcurrency::kOneAtATime}, std::pair{4, TileConcurrency::kSeveralAtATime}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, bytes " << bytes);
      const test::OmpThreads scope(threads);
      // Source and destination are one buffer.
      HostImage same = src;
      req = host.request(format, same.data(), same.step, same.data(), same.step, w, h);
      ASSERT_EQ(1, runExport(&req, affine, concurrency));
      for (int r = 0; r < h; ++r) {
        ASSERT_EQ(0, std::memcmp(ref.data() + r * ref.step, same.data() + r * same.step, w * 3 * bytes)) << "row " << r;
      }

      // The destination starts some rows above or below the source in one buffer: a few,
      // or more than a strip, so that writing a strip overwrites rows later strips read.
      for (int rowsApart : {3, 300}) {
        for (int dir : {-1, 1}) {
          HostImage big(w, h + rowsApart, bytes);
          std::uint8_t* lower = big.data() + static_cast<std::ptrdiff_t>(rowsApart) * big.step;
          std::uint8_t* s = dir < 0 ? lower : big.data();
          std::uint8_t* d = dir < 0 ? big.data() : lower;
          std::memcpy(s, src.data(), src.bytes.size());
          req = host.request(format, s, big.step, d, big.step, w, h);
          ASSERT_EQ(1, runExport(&req, affine, concurrency));
          for (int r = 0; r < h; ++r) {
            ASSERT_EQ(0, std::memcmp(ref.data() + r * ref.step, d + r * big.step, w * 3 * bytes))
                << "row " << r << " dir " << dir << " apart " << rowsApart;
          }
        }
      }
    }
  }
}

// A stage whose result depends on where the tile is: tiles mixed up or written twice show.
int placed(GIMG<float>* const* planes, TileOrigin at) {
  for (int k = 0; k < 3; ++k) {
    GIMG<float>& p = *planes[k];
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c)
        p.row(r)[c] = p.row(r)[c] * 0.8f + 0.01f * static_cast<float>((at.x + c + k) % 7);
  }
  return 1;
}

// Sets the calling thread's OpenMP thread count for a scope.

const int kThreadCounts[] = {1, 2, 3, 4, 8};

TEST(ExportFrameTest, SeveralTilesAtATimeGiveTheSameImage) {
  // Odd and even numbers of tiles in a strip, more tiles than threads and fewer, one
  // tile, one pixel; in place and not.
  const int kSizes[][2] = {{1000, 300}, {708, 709}, {1900, 280}, {383, 200}, {200, 900}, {1, 1}};
  for (int bytes : {1, 2}) {
    const int format = bytes == 1 ? FormatRGB8 : FormatRGB16;
    for (const auto& size : kSizes) {
      const int w = size[0], h = size[1];
      HostImage src(w, h, bytes), one(w, h, bytes);
      src.randomise(w + h);
      FakeHost host;
      ImageRequest req = host.request(format, src.data(), src.step, one.data(), one.step, w, h);
      ASSERT_EQ(1, runExport(&req, placed, TileConcurrency::kOneAtATime));
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " bytes " << bytes << ", " << threads << " threads");
        const test::OmpThreads scope(threads);
        HostImage several(w, h, bytes);
        req = host.request(format, src.data(), src.step, several.data(), several.step, w, h);
        ASSERT_EQ(1, runExport(&req, placed, TileConcurrency::kSeveralAtATime));
        EXPECT_EQ(one.bytes, several.bytes);
        HostImage same = src;
        req = host.request(format, same.data(), same.step, same.data(), same.step, w, h);
        ASSERT_EQ(1, runExport(&req, placed, TileConcurrency::kSeveralAtATime));
        for (int r = 0; r < h; ++r) {
          ASSERT_EQ(0, std::memcmp(one.data() + r * one.step, same.data() + r * same.step, w * 3 * bytes)) << r;
        }
      }
    }
  }
}

TEST(ExportFrameTest, SeveralAtATimeReportProgressInOrderAndCancelToWholeStrips) {
  // 1900 x 600: 8 tiles across, 2 strips.
  for (int threads : kThreadCounts) {
    const test::OmpThreads scope(threads);
    HostImage src(1900, 600, 1), dst(1900, 600, 1);
    src.randomise(5);
    FakeHost host;
    ImageRequest req = host.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, 1900, 600);
    ASSERT_EQ(1, runExport(&req, affine, TileConcurrency::kSeveralAtATime));
    ASSERT_EQ(16u, host.reports.size());
    for (std::size_t i = 1; i < host.reports.size(); ++i) EXPECT_GT(host.reports[i], host.reports[i - 1]);
    for (int cancelAt : {2, 11}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, cancel at " << cancelAt);
      FakeHost cancelling;
      cancelling.cancelAtCall = cancelAt;
      HostImage out(1900, 600, 1);
      req = cancelling.request(FormatRGB8, src.data(), src.step, out.data(), out.step, 1900, 600);
      EXPECT_EQ(0, runExport(&req, affine, TileConcurrency::kSeveralAtATime));
      EXPECT_EQ(static_cast<std::size_t>(cancelAt + 1), cancelling.reports.size());
      EXPECT_EQ(1, cancelling.frees);
      // Cancelled in the first strip: nothing written; in the second: the first strip's
      // top rows as the full run wrote them, the image's last row untouched.
      const auto rowOf = [](HostImage& img, int r) { return img.data() + r * img.step; };
      const std::vector<std::uint8_t> zeros(1900 * 3, 0);
      EXPECT_EQ(0, std::memcmp(rowOf(out, 599), zeros.data(), zeros.size()));
      EXPECT_EQ(0, std::memcmp(rowOf(out, 0), cancelAt < 8 ? zeros.data() : rowOf(dst, 0), zeros.size()));
    }
  }
}

// A thread whose tile is done before those ahead of it goes on with the next tile: the
// first tile's stage waits for the second and third, which the other thread takes one
// after the other (tiles run in rounds of two would leave the third for the next round).
TEST(ExportFrameTest, SeveralAtATimeDoNotWaitForTheSlowestTile) {
  const test::OmpThreads scope(2);
  HostImage src(1900, 600, 1), dst(1900, 600, 1), want(1900, 600, 1);
  src.randomise(8);
  FakeHost host;
  ImageRequest req = host.request(FormatRGB8, src.data(), src.step, want.data(), want.step, 1900, 600);
  ASSERT_EQ(1, runExport(&req, affine, TileConcurrency::kOneAtATime));
  std::atomic<int> othersOfTheStrip{0};
  std::atomic<bool> waitedInVain{false};
  const auto slowFirst = [&](GIMG<float>* const* planes, TileOrigin origin) {
    if (origin.x == 0 && origin.y == 0) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (othersOfTheStrip < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      waitedInVain = othersOfTheStrip < 2;
    } else if (origin.y == 0) {
      ++othersOfTheStrip;
    }
    return affine(planes, origin);
  };
  req = host.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, 1900, 600);
  ASSERT_EQ(1, runExport(&req, slowFirst, TileConcurrency::kSeveralAtATime));
  EXPECT_FALSE(waitedInVain);
  EXPECT_EQ(want.bytes, dst.bytes);
}

TEST(ExportFrameTest, ProgressReportsBeforeEachTile) {
  struct Case {
    int size;
    int tiles;
    int first;
    int last;
  };
  const Case kCases[] = {{1000, 25, 400, 10000}, {708, 9, 1111, 9999}, {100, 1, 10000, 10000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    HostImage img(c.size, c.size, 1);
    FakeHost host;
    const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, c.size, c.size);
    ASSERT_EQ(1, runExport(&req, identity));
    ASSERT_EQ(static_cast<std::size_t>(c.tiles), host.reports.size());
    EXPECT_EQ(c.first, host.reports.front());
    EXPECT_EQ(c.last, host.reports.back());
  }
}

TEST(ExportFrameTest, CancellationStopsBeforeTheTileAndReleases) {
  for (int cancelAt : {0, 3}) {
    SCOPED_TRACE(cancelAt);
    HostImage src(1000, 1000, 1), dst(1000, 1000, 1);
    src.randomise(3);
    FakeHost host;
    host.cancelAtCall = cancelAt;
    int stages = 0;
    const ImageRequest req = host.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, 1000, 1000);
    EXPECT_EQ(0, runExport(&req, [&](GIMG<float>* const*, TileOrigin) { return ++stages, 1; }));
    EXPECT_EQ(cancelAt, stages);
    EXPECT_EQ(static_cast<std::size_t>(cancelAt + 1), host.reports.size());
    EXPECT_EQ(1, host.frees);
    // No strip was complete, so nothing reached the destination.
    EXPECT_EQ(std::vector<std::uint8_t>(dst.bytes.size(), 0), dst.bytes);
  }
}

TEST(ExportFrameTest, NullProgressRunsToCompletion) {
  HostImage img(500, 500, 2);
  FakeHost host;
  ImageRequest req = host.request(FormatRGB16, img.data(), img.step, img.data(), img.step, 500, 500);
  req.progress = nullptr;
  EXPECT_EQ(1, runExport(&req, identity));
}

TEST(ExportFrameTest, UnknownFormatIsRefusedAfterTheStripBuffer) {
  HostImage img(50, 50, 1);
  FakeHost host;
  const ImageRequest req = host.request(7, img.data(), img.step, img.data(), img.step, 50, 50);
  EXPECT_EQ(-1, runExport(&req, identity));
  EXPECT_EQ(1, host.allocs);
  EXPECT_EQ(1, host.frees);
  EXPECT_TRUE(host.reports.empty());
}

TEST(ExportFrameTest, StripBufferCallbacks) {
  HostImage img(50, 50, 1);
  {
    FakeHost host;
    ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 50, 50);
    req.allocBuffer = nullptr;
    EXPECT_EQ(-100, runExport(&req, identity));
    EXPECT_TRUE(host.reports.empty());
  }
  {
    // The host allocator returning nothing: the general heap serves instead.
    FakeHost host;
    host.allocReturnsNull = true;
    const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 50, 50);
    EXPECT_EQ(1, runExport(&req, identity));
    EXPECT_EQ(1, host.allocs);
    EXPECT_EQ(0, host.frees);
  }
}

TEST(ExportFrameTest, UnusableRequestsAreRefusedBeforeAnyCallback) {
  HostImage img(10, 10, 2);
  FakeHost host;
  const ImageRequest good = host.request(FormatRGB16, img.data(), img.step, img.data(), img.step, 10, 10);
  EXPECT_EQ(-1, runExport(nullptr, identity));
  std::vector<ImageRequest> bad(6, good);
  bad[0].srcPixels = nullptr;
  bad[1].dstPixels = nullptr;
  bad[2].width = 0;
  bad[3].height = -1;
  bad[4].srcStep = 59;  // one byte short of a 16-bit row
  bad[5].dstStep = -60;
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(-1, runExport(&bad[i], identity)) << i;
  EXPECT_EQ(0, host.allocs);
  EXPECT_TRUE(host.reports.empty());
}

TEST(ExportFrameTest, FailuresBecomeResultsAndReleaseEverything) {
  struct Case {
    const char* name;
    TileStage stage;
    int want;
  };
  const Case kCases[] = {
      {"stage fails", [](GIMG<float>* const*, TileOrigin) { return 0; }, -2},
      {"code 114", [](GIMG<float>* const*, TileOrigin) -> int { throw 114; }, -114},
      {"MemoryException", [](GIMG<float>* const*, TileOrigin) -> int { throw MemoryException(); }, -102},
      {"bad_alloc", [](GIMG<float>* const*, TileOrigin) -> int { throw std::bad_alloc(); }, -102},
      {"other", [](GIMG<float>* const*, TileOrigin) -> int { throw std::runtime_error("x"); }, -2},
      {"guard row",
       [](GIMG<float>* const* p, TileOrigin) {
         p[1]->guardRow()[0] = 0.f;
         return 1;
       },
       -103},
  };
  for (const Case& c : kCases) {
    for (int threads : {1, 2, 4}) {
      const test::OmpThreads scope(threads);
      const TileConcurrency concurrency =
          threads == 1 ? TileConcurrency::kOneAtATime : TileConcurrency::kSeveralAtATime;
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      HostImage img(700, 400, 1);
      FakeHost host;
      const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 700, 400);
      EXPECT_EQ(c.want, runExport(&req, c.stage, concurrency));
      EXPECT_EQ(1, host.allocs);
      EXPECT_EQ(1, host.frees);
    }
  }
}

TEST(ExportFrameTest, DamagedStripGuardIsReported) {
  HostImage img(40, 40, 1);
  FakeHost host;
  const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 40, 40);
  EXPECT_EQ(-104, runExport(&req, [&](GIMG<float>* const*, TileOrigin) {
    host.lastBlock[host.lastBytes - 1] = 0;
    return 1;
  }));
  EXPECT_EQ(1, host.frees);
}

TEST(ExportFrameTest, PlaneStorageFailure) {
  HostImage img(40, 40, 1);
  FakeHost host;
  const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 40, 40);
  {
    test::FailingAllocations failing;
    failing.plane(1, 1).heap(0, 1);  // the second plane falls back to the heap, which fails too
    EXPECT_EQ(-102, runExport(&req, identity));
  }
  EXPECT_EQ(0, host.allocs);

  // With only the plane allocator failing, every plane comes from the heap and all works.
  test::FailingAllocations failing;
  failing.plane(0, 3);
  EXPECT_EQ(1, runExport(&req, identity));
}

}  // namespace
}  // namespace qv
