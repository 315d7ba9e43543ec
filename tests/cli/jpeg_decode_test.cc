// The JPEG reader decodes large baseline images in strips on several threads, each strip
// by a decoder that passes over the rows above it: the pixels, and the error of a damaged
// stream, are those of one decode on one thread.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/formats.h"
#include "tests/support/libjpeg_stream.h"

namespace qvcli {
namespace {

std::vector<std::uint8_t> picture(int w, int h, int channels) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * channels);
  std::mt19937 random(11);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t pixel = i / static_cast<std::size_t>(channels);
    const int x = static_cast<int>(pixel % static_cast<std::size_t>(w)), y = static_cast<int>(pixel / w);
    samples[i] = static_cast<std::uint8_t>((x * 3 + y * 2 + static_cast<int>(i % channels) * 60) % 256 / 2 +
                                           random() % 64 + (((x / 9 + y / 13) % 2) ? 64 : 0));
  }
  return samples;
}

// The decode on `threads` threads, or the message it fails with.
struct Decoded {
  std::optional<Raster> image;
  std::string error;
};

Decoded decodeOn(int threads, const std::vector<unsigned char>& bytes) {
  omp_set_num_threads(threads);
  Decoded d;
  try {
    d.image = decodeJpeg(bytes);
  } catch (const ImageError& e) {
    d.error = e.what();
  }
  omp_set_num_threads(omp_get_num_procs());
  return d;
}

void expectSameDecode(const Decoded& one, const Decoded& several) {
  EXPECT_EQ(one.error, several.error);
  ASSERT_EQ(one.image.has_value(), several.image.has_value());
  if (!one.image) return;
  EXPECT_EQ(one.image->width, several.image->width);
  EXPECT_EQ(one.image->height, several.image->height);
  EXPECT_EQ(one.image->channels, several.image->channels);
  EXPECT_TRUE(one.image->narrow == several.image->narrow);
}

TEST(JpegDecodeTest, StripsOnSeveralThreadsDecodeAsOne) {
  struct Case {
    int width, height, channels, lumaH, lumaV;
  };
  // Every sampling (4:4:0 too), grey, sizes off the MCU grid, strips of a few MCU rows.
  const Case cases[] = {{203, 300, 3, 2, 2}, {97, 251, 3, 2, 1}, {120, 177, 3, 1, 1},
                        {64, 333, 3, 1, 2},  {75, 190, 1, 1, 1}, {33, 1000, 3, 2, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << ", " << k.channels << " channel(s), luma "
                                    << k.lumaH << "x" << k.lumaV);
    const std::vector<std::uint8_t> samples = picture(k.width, k.height, k.channels);
    const std::vector<unsigned char> bytes =
        qv::test::libjpegStream(samples.data(), k.width, k.height, k.channels, 75, k.lumaH, k.lumaV);
    const Decoded one = decodeOn(1, bytes);
    ASSERT_TRUE(one.image) << one.error;
    for (const int threads : {2, 3, 8}) expectSameDecode(one, decodeOn(threads, bytes));
  }
  // Restart markers (our writer's strips), which a strip's decoder passes over.
  Raster image;
  image.width = 150;
  image.height = 700;
  image.channels = 3;
  image.allocate();
  const std::vector<std::uint8_t> samples = picture(150, 700, 3);
  std::copy(samples.begin(), samples.end(), image.narrow.begin());
  const std::vector<unsigned char> restarts = encodeJpeg(image, 85, true);
  expectSameDecode(decodeOn(1, restarts), decodeOn(4, restarts));
}

// A stream cut short, damaged, or with bytes after its last rows fails with the message
// one decode gives: damage is met by every strip that decodes or passes over it, and what
// follows the rows by the last strip, which reads the stream to its end.
TEST(JpegDecodeTest, DamageFailsAsInOneDecode) {
  const std::vector<std::uint8_t> samples = picture(160, 640, 3);
  const std::vector<unsigned char> bytes = qv::test::libjpegStream(samples.data(), 160, 640, 3, 80, 2, 2);
  std::vector<std::vector<unsigned char>> damaged;
  damaged.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 3 / 4));
  for (const double at : {0.3, 0.9}) {
    std::vector<unsigned char> d = bytes;
    const std::size_t i = static_cast<std::size_t>(static_cast<double>(d.size()) * at);
    d[i] = 0xFF;
    d[i + 1] = 0xD9;  // an end of image inside the entropy-coded data
    damaged.push_back(std::move(d));
  }
  std::vector<unsigned char> trailing(bytes.begin(), bytes.end() - 2);
  // A second frame header after the last scan.
  trailing.insert(trailing.end(), {0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0, 0xFF, 0xD9});
  damaged.push_back(std::move(trailing));
  for (const auto& d : damaged) {
    const Decoded one = decodeOn(1, d);
    EXPECT_FALSE(one.image);
    EXPECT_NE(one.error, "");
    expectSameDecode(one, decodeOn(4, d));
  }
}

}  // namespace
}  // namespace qvcli
