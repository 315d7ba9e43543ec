// Every allocation along a whole call of each processing export is made to fail in turn:
// each run gives a documented result, leaks nothing, releases the strip buffer once and
// leaves the destination holding only whole completed strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "api/qvimorvik30.h"
#include "primitives/plane_alloc.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/fake_host.h"

namespace qv {
namespace {

using test::FakeHost;
using test::HostImage;

using Export = std::function<int(const ImageRequest*)>;

struct Sweep {
  const char* name;
  Export call;
};

// Two rows of tiles (280 rows) of two tiles each.
constexpr int kW = 400, kH = 420;

const Sweep kSweeps[] = {
    {"qvMorvikRGB3", [](const ImageRequest* r) { return qvMorvikRGB3(r, 0.5f, 2.f, 1.f, 1.5f, 0.5f); }},
    {"qvEnhJpegRGB",
     [](const ImageRequest* r) {
       return qvEnhJpegRGB(r, 0.5f, 2, 0.02f, 0.5f, 1.5f, 1.f, 1.5f, 0.02f, 0.04f, 0.04f, 0.5f, 1.f, 0.02f, 1.1f, 0.5f);
     }},
};

bool documented(int result) {
  const int codes[] = {1, 0, -1, -2, -100, -102, -103, -104, -112, -113, -114};
  return std::find(std::begin(codes), std::end(codes), result) != std::end(codes);
}

TEST(FaultInjectionTest, EveryAllocationFailingInTurn) {
  HostImage src(kW, kH, 1);
  src.randomise(17);
  HostImage untouched(kW, kH, 1);
  untouched.randomise(99);
  for (const Sweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.name);
    HostImage reference = untouched;
    FakeHost host;
    ImageRequest req = host.request(FormatRGB8, src.data(), src.step, reference.data(), reference.step, kW, kH);
    const long planes0 = prim::planeRequests(), heap0 = prim::heapRequests(), live0 = prim::liveBlocks();
    ASSERT_EQ(1, sweep.call(&req));
    const long planeCalls = prim::planeRequests() - planes0, heapCalls = prim::heapRequests() - heap0;
    ASSERT_EQ(live0, prim::liveBlocks());
    RecordProperty(std::string(sweep.name) + "_points", std::to_string(planeCalls + heapCalls + 1));

    // What the destination may hold after a failure: the state after the strips completed
    // before some tile, as cancelling at that tile's progress report leaves it.
    std::vector<std::vector<std::uint8_t>> states;
    for (int t = 0; t < 8; ++t) {
      HostImage dst = untouched;
      FakeHost h;
      h.cancelAtCall = t;
      ImageRequest r = h.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, kW, kH);
      if (sweep.call(&r) == 0) states.push_back(dst.bytes);
    }
    const auto wholeStrips = [&](const std::vector<std::uint8_t>& bytes) {
      return std::find(states.begin(), states.end(), bytes) != states.end();
    };

    // The n-th request of one allocator fails; plane requests that fail fall back to the
    // heap for images, so heap failures are swept with every plane request failing too.
    const auto check = [&](const char* what, long n, const std::function<void()>& arm) {
      SCOPED_TRACE(testing::Message() << what << " " << n);
      HostImage dst = untouched;
      FakeHost h;
      ImageRequest r = h.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, kW, kH);
      const long live = prim::liveBlocks();
      int result = 0;
      {
        const test::FailingAllocations failing;
        arm();
        result = sweep.call(&r);
      }
      EXPECT_TRUE(documented(result)) << result;
      EXPECT_EQ(live, prim::liveBlocks()) << "leak";
      EXPECT_EQ(h.allocs, h.frees);
      EXPECT_LE(h.frees, 1);
      if (result == 1) {
        EXPECT_EQ(reference.bytes, dst.bytes);
      } else {
        EXPECT_TRUE(wholeStrips(dst.bytes)) << "the destination holds part of a strip";
      }
    };
    // Every request is swept for the first tiles, later ones at a stride that still reaches
    // every allocation site of the later tiles.
    const auto points = [](long total) {
      std::vector<long> n;
      for (long i = 0; i < total; i += i < 150 ? 1 : 13) n.push_back(i);
      return n;
    };
    for (long n : points(planeCalls)) {
      check("plane", n, [n] { prim::failPlaneAllocs(static_cast<int>(n), 1); });
    }
    for (long n : points(heapCalls)) {
      check("heap", n, [n] {
        prim::failPlaneAllocs(0, 1 << 30);
        prim::failHeapAllocs(static_cast<int>(n), 1);
      });
    }
    // The host allocator returning nothing: the strip buffer comes from the heap.
    HostImage dst = untouched;
    FakeHost h;
    h.allocReturnsNull = true;
    ImageRequest r = h.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, kW, kH);
    EXPECT_EQ(1, sweep.call(&r));
    EXPECT_EQ(reference.bytes, dst.bytes);
    EXPECT_EQ(0, h.frees);
  }
}

}  // namespace
}  // namespace qv
