// Exact results of both processing exports, 8 and 16 bits, at every instruction set the
// machine has and at one and two threads, pinned by their hashes: a change of results is
// seen even when every path changes together. A deliberate change of results updates the
// hashes (the failure message prints the new ones).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "api/qvimorvik30.h"
#include "tests/support/fake_host.h"
#include "tests/support/isa_ceiling.h"
#include "tests/support/omp_threads.h"

namespace qv {
namespace {

// A picture with gradients, edges, texture and JPEG-like blocks, from a formula alone.
test::HostImage picture(int w, int h, int sampleBytes) {
  test::HostImage img(w, h, sampleBytes, 7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0.45 + 0.25 * std::sin(0.021 * x * (c + 1) + 0.017 * y) + (((x / 19 + y / 23) % 2) ? 0.12 : -0.12) +
                   0.05 * std::cos(0.9 * x + 0.7 * y * (c + 1)) + ((x / 8 + y / 8) % 3) * 0.02;
        v = std::fmin(1.0, std::fmax(0.0, v));
        std::uint8_t* p = img.data() + static_cast<std::ptrdiff_t>(y) * img.step +
                          static_cast<std::ptrdiff_t>(x * 3 + c) * sampleBytes;
        if (sampleBytes == 1) {
          *p = static_cast<std::uint8_t>(std::lround(v * 255));
        } else {
          const auto s = static_cast<std::uint16_t>(std::lround(v * 32768));
          p[0] = static_cast<std::uint8_t>(s & 0xFF);
          p[1] = static_cast<std::uint8_t>(s >> 8);
        }
      }
  return img;
}

// FNV-1a over the pixels of every row (not the padding).
std::uint64_t hashOf(const test::HostImage& img) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* row = img.bytes.data() + static_cast<std::ptrdiff_t>(y) * img.step;
    for (int i = 0; i < img.width * 3 * img.bytesPerSample; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  return h;
}

enum class Export { kDeblock, kEnhance };

struct Golden {
  Export which;
  int sampleBytes;
  std::uint64_t hash;
};

std::uint64_t run(Export which, int sampleBytes) {
  constexpr int kWidth = 301, kHeight = 213;  // several tiles, edges off the block grid
  const test::HostImage src = picture(kWidth, kHeight, sampleBytes);
  test::HostImage dst(kWidth, kHeight, sampleBytes, 7);
  test::FakeHost host;
  const int format = sampleBytes == 1 ? FormatRGB8 : FormatRGB16;
  const ImageRequest req = host.request(format, src.bytes.data(), src.step, dst.data(), dst.step, kWidth, kHeight);
  const int result = which == Export::kDeblock ? qvMorvikRGB3(&req, 0.6f, 1.3f, 1.2f, 1.2f, 0.5f)
                                               : qvEnhJpegRGB(&req, 0.6f, 2, 0.03f, 0.5f, 1.3f, 1.1f, 1.2f, 0.02f,
                                                              0.05f, 0.05f, 0.6f, 1.4f, 0.02f, 1.1f, 0.4f);
  EXPECT_EQ(result, 1);
  return hashOf(dst);
}

TEST(GoldenOutputTest, BothExportsGiveTheirPinnedResults) {
  const Golden golden[] = {
      {Export::kDeblock, 1, 0xcaa5b0de599d15d8ull},
      {Export::kDeblock, 2, 0x2b5af36412eb5b7bull},
      {Export::kEnhance, 1, 0xd1a8d8773a25f1f3ull},
      {Export::kEnhance, 2, 0xe784e266426a734dull},
  };
  for (int isa = 0; isa <= static_cast<int>(prim::machineIsa()); ++isa) {
    const test::IsaCeiling ceiling(static_cast<prim::Isa>(isa));
    for (const int threads : {1, 2}) {
      const test::OmpThreads scope(threads);
      for (const Golden& g : golden) {
        const std::uint64_t h = run(g.which, g.sampleBytes);
        EXPECT_EQ(h, g.hash) << (g.which == Export::kDeblock ? "qvMorvikRGB3" : "qvEnhJpegRGB") << ", "
                             << 8 * g.sampleBytes << " bits, " << prim::isaName(static_cast<prim::Isa>(isa)) << ", "
                             << threads << " thread(s): now 0x" << std::hex << h;
      }
    }
  }
}

}  // namespace
}  // namespace qv
