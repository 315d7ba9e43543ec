// Several host threads calling the exports at once, on separate images, get what
// sequential calls get; configuration calls racing with them are safe.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/qvimorvik30.h"
#include "tests/support/fake_host.h"

namespace qv {
namespace {

using test::FakeHost;
using test::HostImage;

// Call k of the mix: one of the four image exports on its own image.
int call(int k, HostImage& src, HostImage& dst) {
  FakeHost host;
  const ImageRequest req = host.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, src.width, src.height);
  switch (k % 4) {
    case 0:
      return qvMorvikRGB3(&req, 0.5f, 1.5f, 1.f, 1.2f, 0.3f);
    case 1:
      return qvEnhJpegRGB(&req, 0.4f, 2, 0.02f, 0.5f, 1.3f, 1.f, 1.2f, 0.02f, 0.04f, 0.04f, 0.5f, 1.f, 0.02f, 1.1f,
                          0.2f);
    case 2:
      return qvPreviewAutoLevel(dst.data(), dst.step, dst.width, dst.height, 150.f);
    default:
      return qvRGB2YCbCrAutoLevel(dst.data(), dst.step, dst.width, dst.height, 2, 90);
  }
}

TEST(ConcurrencyTest, SimultaneousCallsEqualSequentialOnes) {
  constexpr int kCalls = 8;
  std::vector<HostImage> src, sequential, concurrent;
  for (int k = 0; k < kCalls; ++k) {
    src.emplace_back(300 + 17 * k, 260, 1);
    src.back().randomise(k);
    sequential.push_back(src.back());
    concurrent.push_back(src.back());
  }
  for (int k = 0; k < kCalls; ++k) ASSERT_EQ(1, call(k, src[k], sequential[k]));

  std::atomic<bool> done{false};
  std::thread configurer([&] {
    while (!done) {
      qvSetupLib(0, "/tmp");
      setDebugTrace(2, nullptr);
    }
  });
  std::vector<std::thread> hosts;
  std::vector<int> results(kCalls, 0);
  for (int k = 0; k < kCalls; ++k) hosts.emplace_back([&, k] { results[k] = call(k, src[k], concurrent[k]); });
  for (auto& t : hosts) t.join();
  done = true;
  configurer.join();
  for (int k = 0; k < kCalls; ++k) {
    EXPECT_EQ(1, results[k]) << k;
    EXPECT_EQ(sequential[k].bytes, concurrent[k].bytes) << k;
  }
}

}  // namespace
}  // namespace qv
