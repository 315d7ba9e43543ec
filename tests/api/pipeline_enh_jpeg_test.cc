// qvEnhJpegRGB end to end: switches, refusals and the enhancement itself.
#include "api/pipeline_enh_jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "tests/support/fake_host.h"
#include "tests/support/jpeg_degrade.h"
#include "tests/support/photographs.h"

namespace qv {
namespace {

using test::FakeHost;
using test::HostImage;

// Every switch off.
EnhanceSettings off() { return EnhanceSettings{}; }

// The settings go into a long run of mostly float parameters by position, so two swapped fields
// would still compile; keep this list in the order the export declares. The format is taken from
// src alone, so dst must have the same sample size.
int run(const HostImage& src, HostImage& dst, const EnhanceSettings& s) {
  FakeHost host;
  const ImageRequest req = host.request(src.bytesPerSample == 1 ? FormatRGB8 : FormatRGB16, src.bytes.data(), src.step,
                                        dst.data(), dst.step, src.width, src.height);
  return qvEnhJpegRGB(&req, s.strength, s.sampling, s.lumaStrength, s.lumaNoiseScale, s.sharpen, s.radius,
                      s.adaptiveSharpen, s.guideStrength, s.cbStrength, s.crStrength, s.chromaNoiseScale,
                      s.colourRadius, s.colourThreshold, s.saturation, s.grain);
}

// Largest sample difference between two images of one size.
int maxDiff(const HostImage& a, const HostImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < 3 * a.width; ++x) {
      // x counts samples rather than pixels and stops at 3 * width, so row padding is not
      // compared. Both images are indexed with a's step and must share one row layout.
      const std::size_t i = static_cast<std::size_t>(y) * a.step + static_cast<std::size_t>(x) * a.bytesPerSample;
      int va = a.bytes[i], vb = b.bytes[i];
      // A 16-bit sample is compared as one value: 0x00FF against 0x0100 differs by 1, where a
      // comparison byte by byte would report 255.
      if (a.bytesPerSample == 2) {
        std::uint16_t p, q;
        std::memcpy(&p, &a.bytes[i], 2);
        std::memcpy(&q, &b.bytes[i], 2);
        va = p;
        vb = q;
      }
      worst = std::max(worst, std::abs(va - vb));
    }
  return worst;
}

// A textured picture; 16-bit samples stay within the library's full scale of 32768.
HostImage picture(int w, int h, int bytes) {
  HostImage img(w, h, bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // No clamp is needed: v runs at most from 0.15 (0.5 - 0.35) to 0.95 (0.5 + 0.35 + 0.1), so
        // samples reach no more than 218 at 8 bits and 28500 at 16 bits.
        const double v = 0.5 + 0.35 * std::sin(x * 0.11 * (c + 1)) * std::cos(y * 0.07) + ((x / 40 + y / 30) % 2) * 0.1;
        const std::size_t i = static_cast<std::size_t>(y) * img.step + (3 * x + c) * bytes;
        if (bytes == 1) {
          img.bytes[i] = static_cast<std::uint8_t>(v * 230);
        } else {
          const std::uint16_t s = static_cast<std::uint16_t>(v * 30000);
          std::memcpy(&img.bytes[i], &s, 2);
        }
      }
  return img;
}

TEST(PipelineEnhJpegTest, EverythingOffReturnsTheInputUpToColourRounding) {
  for (int bytes : {1, 2}) {
    SCOPED_TRACE(bytes);
    const HostImage src = picture(300, 280, bytes);
    HostImage dst(300, 280, bytes);
    ASSERT_EQ(1, run(src, dst, off()));
    // Four steps of 32768 are about 0.03 of an 8-bit level, so the 16-bit limit is much the
    // stricter one.
    EXPECT_LE(maxDiff(src, dst), bytes == 1 ? 1 : 4);
    // Colour strengths alone do not switch the denoiser on.
    EnhanceSettings colourOnly = off();
    // These strengths are far above the 0.04 used elsewhere here, so a denoiser that did run would
    // show. The result is compared with the earlier output, not with src, because both carry the
    // same colour rounding and can match exactly.
    colourOnly.cbStrength = colourOnly.crStrength = 5.f;
    colourOnly.chromaNoiseScale = 1.f;
    HostImage same(300, 280, bytes);
    ASSERT_EQ(1, run(src, same, colourOnly));
    EXPECT_EQ(dst.bytes, same.bytes);
  }
}

TEST(PipelineEnhJpegTest, SaturationZeroGivesGrey) {
  const HostImage src = picture(64, 48, 1);
  HostImage dst(64, 48, 1);
  EnhanceSettings s = off();
  s.saturation = 0.f;
  ASSERT_EQ(1, run(src, dst, s));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t* p = dst.data() + y * dst.step + 3 * x;
      // Green is the reference for both other channels; one level either way leaves room for
      // rounding each channel to 8 bits.
      ASSERT_LE(std::abs(p[0] - p[1]), 1);
      ASSERT_LE(std::abs(p[2] - p[1]), 1);
    }
  // 1.005 is inside the neutral band.
  HostImage a(64, 48, 1), b(64, 48, 1);
  s.saturation = 1.005f;
  run(src, a, s);
  run(src, b, off());
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(PipelineEnhJpegTest, ColourRadiusNeedsTheEnhancerAndMoreThanPointFour) {
  const HostImage src = picture(80, 64, 1);
  // Only sharpen and the colour radius vary between calls, so a difference between two results
  // comes from one of them.
  const auto out = [&](float sharpen, float colourRadius) {
    EnhanceSettings s = off();
    s.sharpen = sharpen;
    s.radius = 1.f;
    s.colourRadius = colourRadius;
    s.colourThreshold = 0.001f;
    HostImage dst(80, 64, 1);
    EXPECT_EQ(1, run(src, dst, s));
    return dst.bytes;
  };
  EXPECT_EQ(out(1.f, 0.f), out(1.f, 3.f));  // no enhancer: the colour radius does nothing
  // Up to 0.4 (compared in double precision, where 0.4f lies just above): no chroma
  // smoothing or alignment.
  EXPECT_EQ(out(1.5f, 0.39f), out(1.5f, 0.f));
  // Shows that the colour radius does act once it is large enough; without this, the two
  // equalities above would also hold if it were ignored.
  EXPECT_NE(out(1.5f, 0.39f), out(1.5f, 2.0f));
  // The adaptive gain alone switches the enhancer on.
  EnhanceSettings s = off();
  // Sharpen is below the neutral 1 here, so it is the adaptive gain that has to start the
  // enhancer. The result is compared with a run that has both gains off.
  s.sharpen = 0.5f;
  s.adaptiveSharpen = 2.f;
  HostImage a(80, 64, 1);
  ASSERT_EQ(1, run(src, a, s));
  EXPECT_NE(out(1.f, 0.f), a.bytes);
}

TEST(PipelineEnhJpegTest, RefusesSettingsOutsideTheContract) {
  const HostImage src = picture(20, 20, 1);
  HostImage dst(20, 20, 1);
  // Each case starts again from off(), so exactly one bad field can be the cause of the refusal.
  EnhanceSettings s = off();
  s.strength = 1.5f;
  EXPECT_EQ(-1, run(src, dst, s));
  s = off();
  s.saturation = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(-1, run(src, dst, s));
  s = off();
  s.colourThreshold = std::numeric_limits<float>::infinity();
  EXPECT_EQ(-1, run(src, dst, s));
  // The three refused calls share dst, so this one check shows that none of them wrote to it,
  // padding included.
  EXPECT_EQ(std::vector<std::uint8_t>(dst.bytes.size(), 0), dst.bytes);
}

TEST(PipelineEnhJpegTest, EveryStageOnSmallAndOddTiles) {
  for (int size : {5, 27, 33}) {
    SCOPED_TRACE(size);
    const HostImage src = picture(size, size + 3, 2);
    HostImage dst(size, size + 3, 2);
    // The values fill the fields in their declaration order, so reordering EnhanceSettings changes
    // this test without a compile error. Each stage is set past its switch, for example a colour
    // radius of 1.0 against the limit of 0.4.
    EnhanceSettings s{0.5f, 1, 0.02f, 0.5f, 1.5f, 1.f, 1.5f, 0.02f, 0.04f, 0.04f, 0.5f, 1.0f, 0.02f, 1.2f, 0.5f};
    EXPECT_EQ(1, run(src, dst, s));
  }
}

// Mean absolute error against the reference over a rectangle of samples.
double meanError(const HostImage& a, const HostImage& ref, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = 3 * x0; x < 3 * (x0 + w); ++x) {
      // A sample index serves as a byte offset, so this holds for 8-bit images only. The reference
      // is read with a's step and must have the same row layout.
      const std::size_t i = static_cast<std::size_t>(y) * a.step + static_cast<std::size_t>(x);
      sum += std::abs(a.bytes[i] - ref.bytes[i]);
    }
  return sum / (3.0 * w * h);
}

// The natural preset's denoising, with artifact removal at `strength`.
EnhanceSettings denoising(float strength) {
  EnhanceSettings s = off();
  // Zero leaves artifact removal off, so that the denoiser can be tested alone; the settings below
  // do not depend on it.
  s.strength = strength;
  s.sampling = 2;
  s.lumaStrength = s.guideStrength = 0.02f;
  s.lumaNoiseScale = s.chromaNoiseScale = 0.5f;
  s.cbStrength = s.crStrength = 0.04f;
  return s;
}

// The wavelet transform is periodic over a tile; at the image's own edges the far side
// of the tile must not wrap into the first rows and columns.
TEST(PipelineEnhJpegTest, ImageEdgesAreDenoisedLikeTheInterior) {
  QV_NEEDS_PHOTO("chelsea.png");
  {
    SCOPED_TRACE("smooth gradient, 2 x 2 tiles: no streak at the edges, no seam where tiles meet");
    const int w = 600, h = 400;
    HostImage src(w, h, 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = src.data() + static_cast<std::size_t>(y) * src.step + 3 * x;
        // Red climbs from 40 to 139, one level about every six columns. A tile is about half the
        // image wide, so a transform wrapping round it would mix in reds some 50 levels away, far
        // beyond the limit of 2.
        p[0] = static_cast<std::uint8_t>(40 + 100 * x / w);
        p[1] = static_cast<std::uint8_t>(20 + 30 * y / h);
        p[2] = static_cast<std::uint8_t>(200 - 40 * x / w + 20 * y / h);
      }
    HostImage dst(w, h, 1);
    ASSERT_EQ(1, run(src, dst, denoising(0.f)));
    EXPECT_LE(maxDiff(src, dst), 2);
  }
  {
    SCOPED_TRACE("photograph at JPEG quality 20: each 4-sample edge band gains like the interior");
    const HostImage original = test::readPng(QV_TEST_DATA_DIR "/chelsea.png");
    ASSERT_GT(original.width, 0) << "test photograph missing: run scripts/install-deps.sh";
    const HostImage jpeg = test::jpegDegrade(original, 20);
    // meanError reads this image, the JPEG and the original with one step, so its rows must be
    // laid out like those of the decoded photograph.
    HostImage out(original.width, original.height, 1, 0);
    ASSERT_EQ(1, run(jpeg, out, denoising(0.5f)));
    const int w = original.width, h = original.height, b = 4;
    // The error left after processing divided by the error before it: below 1 the band moved
    // closer to the original, above 1 it was made worse.
    const auto ratio = [&](int x0, int y0, int bw, int bh) {
      return meanError(out, original, x0, y0, bw, bh) / meanError(jpeg, original, x0, y0, bw, bh);
    };
    // Leaves out 8 samples on each side, twice the band width, so the edge bands do not influence
    // the figure they are judged against. With an interior of 0.80, for example, a band may reach
    // 0.95.
    const double interior = ratio(8, 8, w - 16, h - 16);
    EXPECT_LE(ratio(0, 0, w, b), interior + 0.15) << "top";
    EXPECT_LE(ratio(0, h - b, w, b), interior + 0.15) << "bottom";
    EXPECT_LE(ratio(0, 0, b, h), interior + 0.15) << "left";
    EXPECT_LE(ratio(w - b, 0, b, h), interior + 0.15) << "right";
  }
}

TEST(PipelineEnhJpegTest, RestoresAJpegPhotograph) {
  QV_NEEDS_PHOTO("chelsea.png");
  const HostImage original = test::readPng(QV_TEST_DATA_DIR "/chelsea.png");
  ASSERT_GT(original.width, 0) << "test photograph missing: run scripts/install-deps.sh";
  const HostImage jpeg = test::jpegDegrade(original, 20);
  HostImage out(original.width, original.height, 1, 0);
  // Artifact removal with the file's 4:2:0 sampling and moderate denoising.
  EnhanceSettings s = off();
  // The same values as denoising(0.5f); a change to that preset does not reach this test.
  s.strength = 0.5f;
  s.sampling = 2;
  s.lumaStrength = s.guideStrength = 0.02f;
  s.lumaNoiseScale = s.chromaNoiseScale = 0.5f;
  s.cbStrength = s.crStrength = 0.04f;
  ASSERT_EQ(1, run(jpeg, out, s));
  const double before = test::psnr(original, jpeg), after = test::psnr(original, out);
  RecordProperty("psnr_restored", std::to_string(after));
  // A gain of 0.3 dB means about 7% less mean squared error, so handing the input back unchanged
  // fails.
  EXPECT_GT(after, before + 0.3) << before << " -> " << after;
}

}  // namespace
}  // namespace qv
