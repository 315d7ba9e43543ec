// The JPEG round trip: colour handling, sampling, edges, padding and failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "enhance/morvik_rgb.h"
#include "tests/support/fake_host.h"

namespace qv {
namespace {

using test::HostImage;

// Round trip of img in place with a sufficient buffer.
// (ycc 0 or 1; sampling as an export's code.)
int roundTrip(HostImage& img, int ycc, int sampling, int quality) {
  const std::size_t cap = MorvikRGB::streamCapacity(img.width, img.height, img.step, jpegSamplingOf(sampling));
  std::vector<unsigned char> buffer(cap);
  return MorvikRGB::jpegRoundTrip(img.data(), img.step, img.width, img.height, buffer.data(), cap,
                                  ycc ? CodedColour::kYCbCr : CodedColour::kChannels, jpegSamplingOf(sampling),
                                  quality);
}

int maxDiff(const HostImage& a, const HostImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < 3 * a.width; ++x)
      worst = std::max(worst, std::abs(a.bytes[y * a.step + x] - b.bytes[y * b.step + x]));
  return worst;
}

TEST(JpegRoundTripTest, HighestQualityChangesOnlyByDctRounding) {
  HostImage img(40, 24, 1);
  img.randomise(11);
  const HostImage before = img;
  ASSERT_EQ(1, roundTrip(img, 0, 0, 100));
  EXPECT_LE(maxDiff(before, img), 2);
  EXPECT_GT(maxDiff(before, img), 0);
}

TEST(JpegRoundTripTest, QualityZeroUsesTheBaseTablesLikeFifty) {
  HostImage a(24, 16, 1);
  a.randomise(3);
  HostImage b = a;
  ASSERT_EQ(1, roundTrip(a, 1, 1, 0));
  ASSERT_EQ(1, roundTrip(b, 1, 1, 50));
  EXPECT_EQ(a.bytes, b.bytes);
}

TEST(JpegRoundTripTest, HalvedChannelsAreEqualWithinEachPair) {
  HostImage img(33, 9, 1);  // an odd width ends in a lone pixel
  img.randomise(5);
  ASSERT_EQ(1, roundTrip(img, 0, 1, 75));
  bool redVaries = false;
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* r = img.data() + y * img.step;
    for (int x = 0; x + 1 < img.width; x += 2) {
      EXPECT_EQ(r[3 * x + 1], r[3 * x + 4]) << x << "," << y;
      EXPECT_EQ(r[3 * x + 2], r[3 * x + 5]) << x << "," << y;
      redVaries |= r[3 * x] != r[3 * x + 3];
    }
  }
  EXPECT_TRUE(redVaries);
}

TEST(JpegRoundTripTest, OddSizesKeepTheirSizeAndPadding) {
  for (int sampling : {0, 1, 2}) {
    for (int ycc : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "sampling " << sampling << " ycc " << ycc);
      HostImage img(37, 21, 1, 7);
      img.randomise(sampling * 2 + ycc);  // random padding bytes
      for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
          std::uint8_t* p = img.data() + y * img.step + 3 * x;
          p[0] = static_cast<std::uint8_t>(3 * x + 2 * y);
          p[1] = static_cast<std::uint8_t>(100 + x);
          p[2] = static_cast<std::uint8_t>(200 - 2 * y);
        }
      }
      const HostImage before = img;
      ASSERT_EQ(1, roundTrip(img, ycc, sampling, 90));
      for (int y = 0; y < img.height; ++y)
        for (int p = 3 * img.width; p < img.step; ++p)
          ASSERT_EQ(before.bytes[y * img.step + p], img.bytes[y * img.step + p]);
      // A smooth picture survives a high quality in every mode, down to its last row and
      // column: the edge MCUs were padded with the picture's own edge.
      EXPECT_LE(maxDiff(before, img), 6);
    }
  }
}

TEST(JpegRoundTripTest, FlatColoursFollowTheFixedPointConversions) {
  // A flat picture codes exactly, so the output is the conversion there and back. Pure
  // blue's Cb and pure red's Cr come out at 256 and are clamped to 255.
  struct Case {
    std::uint8_t in[3];
    std::uint8_t want[3];
  };
  const Case kCases[] = {{{128, 128, 128}, {128, 128, 128}},
                         {{0, 0, 255}, {0, 0, 254}},
                         {{255, 0, 0}, {254, 0, 0}},
                         {{255, 255, 255}, {255, 255, 255}}};
  for (int sampling : {0, 1, 2}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]) << " s"
                                      << sampling);
      HostImage img(20, 12, 1);
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) std::copy(c.in, c.in + 3, img.data() + y * img.step + 3 * x);
      ASSERT_EQ(1, roundTrip(img, 1, sampling, 100));
      const std::uint8_t* p = img.data() + 5 * img.step + 3 * 7;
      EXPECT_EQ(c.want[0], p[0]);
      EXPECT_EQ(c.want[1], p[1]);
      EXPECT_EQ(c.want[2], p[2]);
    }
  }
}

TEST(JpegRoundTripTest, RefusalsLeaveThePixels) {
  HostImage img(64, 64, 1);
  img.randomise(9);
  const HostImage before = img;
  std::vector<unsigned char> small(300);
  EXPECT_EQ(0, MorvikRGB::jpegRoundTrip(img.data(), img.step, 64, 64, small.data(), small.size(),
                                        CodedColour::kChannels, prim::JpegSampling::k2x1, 75));
  EXPECT_EQ(before.bytes, img.bytes);
  std::vector<unsigned char> buffer(100000);
  EXPECT_EQ(0, MorvikRGB::jpegRoundTrip(img.data(), 3 * 64 - 1, 64, 64, buffer.data(), buffer.size(),
                                        CodedColour::kChannels, prim::JpegSampling::k2x1, 75));
  EXPECT_EQ(0, MorvikRGB::jpegRoundTrip(img.data(), img.step, 0, 64, buffer.data(), buffer.size(),
                                        CodedColour::kChannels, prim::JpegSampling::k2x1, 75));
  EXPECT_EQ(0, MorvikRGB::jpegRoundTrip(img.data(), img.step, 65536, 1, buffer.data(), buffer.size(),
                                        CodedColour::kChannels, prim::JpegSampling::k2x1, 75));
  EXPECT_EQ(before.bytes, img.bytes);
}

TEST(JpegRoundTripTest, StreamCapacityHoldsTheWorstPictures) {
  // Noise at the highest quality makes the longest streams.
  for (int sampling : {0, 1, 2}) {
    HostImage img(264, 264, 1);
    img.randomise(100 + sampling);
    EXPECT_EQ(1, roundTrip(img, 1, sampling, 99)) << sampling;
  }
}

}  // namespace
}  // namespace qv
