// qvMorvikRGB3 end to end: switches, refusals, grain and the artifact removal itself.
#include "api/pipeline_morvik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/support/fake_host.h"
#include "tests/support/jpeg_degrade.h"
#include "tests/support/photographs.h"

namespace qv {
namespace {

using test::FakeHost;
using test::HostImage;

// The sample format is chosen from src alone, so dst must have the same sample size. Each call
// gets its own FakeHost, and no host state carries over between runs.
int run(const HostImage& src, HostImage& dst, float strength, float sharpen, float radius, float adaptive,
        float grain) {
  FakeHost host;
  const ImageRequest req = host.request(src.bytesPerSample == 1 ? FormatRGB8 : FormatRGB16, src.bytes.data(), src.step,
                                        dst.data(), dst.step, src.width, src.height);
  return qvMorvikRGB3(&req, strength, sharpen, radius, adaptive, grain);
}

bool samePixels(const HostImage& a, const HostImage& b) {
  // Each image is walked with its own step and only the pixel bytes of a row are compared, so
  // differing padding does not count.
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(&a.bytes[y * a.step], &b.bytes[y * b.step], a.width * 3 * a.bytesPerSample) != 0) return false;
  return true;
}

TEST(PipelineMorvikTest, QualityFromStrength) {
  EXPECT_EQ(99, artifactQuality(0.01f));
  EXPECT_EQ(55, artifactQuality(0.5f));
  EXPECT_EQ(10, artifactQuality(1.f));
}

TEST(PipelineMorvikTest, EverythingOffReturnsTheInputBitExact) {
  // Strength below 0.01, and sharpen 1.01 at radius 2 (1.005 after rescaling, under the
  // 1.009 switch): no stage runs.
  for (int bytes : {1, 2}) {
    // With 420 rows the picture needs more than one row of tiles, so the exact match also covers
    // the places where tiles meet.
    HostImage src(300, 420, bytes), dst(300, 420, bytes);
    src.randomise(bytes);
    ASSERT_EQ(1, run(src, dst, 0.009f, 1.01f, 2.f, 1.f, 0.f));
    EXPECT_TRUE(samePixels(src, dst)) << bytes;
  }
}

TEST(PipelineMorvikTest, RefusesSettingsOutsideTheContract) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float strength, sharpen, radius, adaptive, grain;
  };
  // The columns are strength, sharpen, radius, adaptive and grain. A zero, negative or NaN radius
  // is paired with a gain of 2, which puts the radius to use. The infinite radius is refused even
  // with both gains at 1, while a zero radius passes in the call after the loop.
  const Case kCases[] = {{nan, 1, 1, 1, 0},   {0.5f, 1, 1, 1, inf}, {1.5f, 1, 1, 1, 0},  {0.5f, 2, 0, 1, 0},
                         {0.5f, 1, -1, 2, 0}, {0.5f, 2, nan, 1, 0}, {0.5f, 1, inf, 1, 0}};
  HostImage src(20, 20, 1), dst(20, 20, 1);
  for (const Case& c : kCases) {
    EXPECT_EQ(-1, run(src, dst, c.strength, c.sharpen, c.radius, c.adaptive, c.grain));
  }
  EXPECT_EQ(std::vector<std::uint8_t>(dst.bytes.size(), 0), dst.bytes);
  // Neutral gains never divide by the radius.
  EXPECT_EQ(1, run(src, dst, 0.f, 1.f, 0.f, 1.f, 0.f));
}

TEST(PipelineMorvikTest, GrainIsDeterministicPositionalAndOfTheAskedStrength) {
  const int w = 1000, h = 60;
  HostImage src(w, h, 1), a(w, h, 1), b(w, h, 1);
  // On a flat picture any departure from 128 is grain. Mid-grey is also some 17 standard
  // deviations from 0 and 255, so clipping cannot distort the figures below.
  for (auto& v : src.bytes) v = 128;
  ASSERT_EQ(1, run(src, a, 0.f, 1.f, 1.f, 1.f, 1.f));
  ASSERT_EQ(1, run(src, b, 0.f, 1.f, 1.f, 1.f, 1.f));
  EXPECT_EQ(a.bytes, b.bytes);
  // Tiles start 187 pixels apart; their noise must differ.
  int same = 0;
  double sum = 0, sq = 0;
  for (int y = 0; y < h; ++y) {
    // Compares red at the same place in the first two tiles. Repeated noise would match nearly all
    // 9000 pairs; independent noise with a spread of 7 levels matches about 4% by chance, some
    // 360, well under the limit of 2250.
    for (int x = 0; x < 150; ++x) same += a.bytes[y * a.step + 3 * x] == a.bytes[y * a.step + 3 * (x + 187)];
    for (int x = 0; x < w; ++x) {
      const double g = a.bytes[y * a.step + 3 * x + 1] - 128.0;
      sum += g;
      sq += g * g;
    }
  }
  EXPECT_LT(same, 60 * 150 / 4);
  // Standard deviation 0.02 in the working scale of luminance (Y / 1.402): G moves by
  // about 1.402 * 0.02 * 256 = 7.2 levels.
  const double n = static_cast<double>(w) * h;
  // Tiles hold (s + 0.49) / 256 and write back rounded to nearest, so noise around a
  // level averages 0.49 above it.
  EXPECT_NEAR(0.49, sum / n, 0.2);
  // This is the root mean square about 128, not about the mean; the offset of 0.49 changes it by
  // only about 0.02.
  EXPECT_NEAR(7.18, std::sqrt(sq / n), 0.4);
}

TEST(PipelineMorvikTest, SharpeningRaisesContrastAndTinyTilesWork) {
  HostImage src(40, 40, 1), dst(40, 40, 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) std::memset(src.data() + y * src.step + 3 * x, x < 20 ? 80 : 170, 3);
  ASSERT_EQ(1, run(src, dst, 0.f, 3.f, 1.f, 1.f, 0.f));
  // Columns 19 and 20 are the last dark and first bright ones. Sharpening must overshoot on both
  // sides, and the strict comparisons fail if the edge comes back unchanged.
  EXPECT_LT(dst.data()[20 * dst.step + 3 * 19], 80);
  EXPECT_GT(dst.data()[20 * dst.step + 3 * 20], 170);
  // These sizes are smaller than one 8 x 8 JPEG block, and every stage is switched on. Only the
  // result code is checked.
  for (int size : {1, 5, 6}) {
    HostImage s(size, size, 2), d(size, size, 2);
    s.randomise(size);
    EXPECT_EQ(1, run(s, d, 0.5f, 2.f, 1.f, 1.5f, 0.5f)) << size;
  }
}

TEST(PipelineMorvikTest, RemovesJpegArtifactsFromAPhotograph) {
  QV_NEEDS_PHOTO("chelsea.png");
  const test::HostImage original = test::readPng(QV_TEST_DATA_DIR "/chelsea.png");
  ASSERT_GT(original.width, 0) << "test photograph missing: run scripts/install-deps.sh";
  const HostImage jpeg = test::jpegDegrade(original, 20);
  const double jpegPsnr = test::psnr(original, jpeg), jpegBlocks = test::blockiness(jpeg);
  for (float strength : {0.3f, 0.5f}) {
    SCOPED_TRACE(strength);
    // src is copied afresh from the JPEG, so the second strength does not work on the output of
    // the first.
    HostImage src = jpeg, out(original.width, original.height, 1, 0);
    ASSERT_EQ(1, run(src, out, strength, 1.f, 1.f, 1.f, 0.f));
    const double outPsnr = test::psnr(original, out);
    RecordProperty(strength < 0.4f ? "psnr_s03" : "psnr_s05", std::to_string(outPsnr));
    // The block grid is gone, and the picture is at least as close to the original.
    EXPECT_LT(test::blockiness(out), 0.15 * jpegBlocks);
    // The gentler strength must gain more than 0.2 dB; at 0.5, where more detail may be smoothed
    // away, any gain is enough.
    EXPECT_GT(outPsnr, jpegPsnr + (strength < 0.4f ? 0.2 : 0.0)) << jpegPsnr << " -> " << outPsnr;
  }
}

}  // namespace
}  // namespace qv
