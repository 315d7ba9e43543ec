// The writers of PNG, TIFF and PNM give back every sample through the readers (libpng and
// libtiff read what ours write), at every depth, channel count and compression level, and
// the bytes do not depend on the number of threads. The JPEG writer's strips, encoded
// apart and joined at restart markers, decode as one stream of the image would.
#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/formats.h"
#include "cli/image_file.h"
#include "cli/zlib_stream.h"
#include "tests/support/libjpeg_stream.h"

namespace qvcli {
namespace {

enum class Content { kNoisy, kFlat };

// Noise makes libdeflate's stream the smaller, flat areas with steps zlib's run lengths.
Raster picture(int w, int h, int channels, int depth, Content content) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = channels;
  r.depth = depth;
  r.allocate();
  std::mt19937 random(5);
  const unsigned full = depth == 16 ? 65535u : 255u;
  for (std::size_t i = 0; i < r.sampleCount(); ++i) {
    const std::size_t pixel = i / static_cast<std::size_t>(channels);
    const unsigned x = static_cast<unsigned>(pixel % static_cast<std::size_t>(w));
    const unsigned v =
        content == Content::kNoisy ? random() % (full + 1) : (x / 7 * 37 + i % channels * 50) % (full + 1);
    if (depth == 16) {
      r.wide[i] = static_cast<std::uint16_t>(v);
    } else {
      r.narrow[i] = static_cast<std::uint8_t>(v);
    }
  }
  return r;
}

struct Shape {
  int width, height, channels, depth;
};

const Shape kShapes[] = {{1, 1, 3, 8},   {1, 9, 1, 8},    {37, 5, 2, 8},  {64, 48, 3, 8},
                         {33, 17, 4, 8}, {29, 11, 3, 16}, {7, 30, 1, 16}, {16, 16, 4, 16}};

void expectSameSamples(const Raster& a, const Raster& b) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  ASSERT_EQ(a.channels, b.channels);
  ASSERT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.narrow, b.narrow);
  EXPECT_EQ(a.wide, b.wide);
}

TEST(ImageWritersTest, EverySampleComesBack) {
  for (const Shape& s : kShapes)
    for (const Content content : {Content::kNoisy, Content::kFlat}) {
      const Raster image = picture(s.width, s.height, s.channels, s.depth, content);
      const std::string shape = std::to_string(s.width) + "x" + std::to_string(s.height) + ", " +
                                std::to_string(s.channels) + " channel(s), " + std::to_string(s.depth) + " bits" +
                                (content == Content::kFlat ? ", flat" : ", noisy");
      for (const int level : {0, 1, kDefaultPngCompression, 9, 12}) {
        SCOPED_TRACE("PNG level " + std::to_string(level) + ", " + shape);
        expectSameSamples(image, decodePng(encodePng(image, level)));
      }
      SCOPED_TRACE(shape);
      expectSameSamples(image, decodeTiff(encodeTiff(image)));
      if (s.channels == 1 || s.channels == 3) expectSameSamples(image, decodePnm(encodePnm(image)));
    }
}

TEST(ImageWritersTest, BytesDoNotDependOnThreads) {
  // Tall enough for several deflate pieces and TIFF strips, and for the PNG's row sample;
  // from two threads the PNG's run lengths are deflated while libdeflate is tried. The
  // pieces begin and end inside rows, whose filters read the row above.
  for (const auto [content, depth] : {std::pair{Content::kNoisy, 8}, std::pair{Content::kFlat, 8},
                                      std::pair{Content::kNoisy, 16}, std::pair{Content::kFlat, 16}}) {
    SCOPED_TRACE(std::to_string(depth) + " bits" + (content == Content::kFlat ? ", flat" : ", noisy"));
    const Raster image = picture(700, 900, 3, depth, content);
    std::vector<unsigned char> png[3], tiff[3];
    const int threadCounts[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
      omp_set_num_threads(threadCounts[i]);
      png[i] = encodePng(image);
      tiff[i] = encodeTiff(image);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(png[0], png[1]);
    EXPECT_EQ(png[0], png[2]);
    EXPECT_EQ(tiff[0], tiff[1]);
    EXPECT_EQ(tiff[0], tiff[2]);
    expectSameSamples(image, decodePng(png[0]));
  }
}

// Deflated in pieces on all threads and joined, the stream inflates as one to the data,
// whatever the pieces hold (text, noise that libdeflate stores, runs) and wherever their
// last blocks end, and one piece's worth gives the stream of the whole.
TEST(ImageWritersTest, DeflatePiecesJoinIntoOneStream) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> data(5 * kDeflatePiece + 12345);
  for (std::size_t i = 0; i < data.size();) {
    const std::size_t run = std::min<std::size_t>(data.size() - i, 1000 + random() % 300000);
    const unsigned kind = random() % 3;
    for (std::size_t k = 0; k < run; ++k, ++i) {
      data[i] = static_cast<std::uint8_t>(kind == 0 ? "the quick brown fox "[k % 20] : kind == 1 ? random() : k / 500);
    }
  }
  for (const int level : {1, kDefaultPngCompression, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    omp_set_num_threads(3);
    const LargeVector<std::uint8_t> joined = zlibStreamInPieces(data.data(), data.size(), level);
    omp_set_num_threads(1);
    EXPECT_EQ(joined, zlibStreamInPieces(data.data(), data.size(), level));
    omp_set_num_threads(omp_get_num_procs());
    std::vector<std::uint8_t> back(data.size() + 1);
    uLongf size = back.size();
    ASSERT_EQ(uncompress(back.data(), &size, joined.data(), joined.size()), Z_OK);
    back.resize(size);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(zlibStreamInPieces(data.data(), kDeflatePiece, level), zlibStream(data.data(), kDeflatePiece, level));
  }
}

// Tall images are written in strips on all threads: the decode is that of one stream
// (so the strips' edges, the last short strip and a width off the MCU grid change
// nothing), the metadata comes once, and the bytes do not depend on the threads.
TEST(ImageWritersTest, JpegStripsDecodeAsOneStream) {
  struct Case {
    int width, height, channels;
    bool subsample;
  };
  const Case cases[] = {{203, 200, 3, false}, {203, 300, 3, true}, {50, 129, 3, true},
                        {97, 65, 1, false},   {40, 64, 3, false},  {16, 500, 1, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + ", " + std::to_string(k.channels) +
                 (k.subsample ? " channel(s), 4:2:0" : " channel(s)"));
    Raster image = picture(k.width, k.height, k.channels, 8, Content::kFlat);
    for (std::size_t i = 0; i < image.narrow.size(); i += 7) image.narrow[i] = static_cast<std::uint8_t>(i * 13);
    image.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    image.icc.assign(300, 1);
    std::vector<unsigned char> bytes[2];
    for (const int threads : {1, 3}) {
      omp_set_num_threads(threads);
      bytes[threads / 3] = encodeJpeg(image, 90, k.subsample);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(bytes[0], bytes[1]);
    const Raster back = decodeJpeg(bytes[0]);
    const int luma = k.subsample ? 2 : 1;
    expectSameSamples(
        decodeJpeg(qv::test::libjpegStream(image.narrow.data(), k.width, k.height, k.channels, 90, luma, luma)), back);
    EXPECT_EQ(back.exif, image.exif);
    EXPECT_EQ(back.icc, image.icc);
  }
  // Taller than JPEG can hold: refused, as one stream is, not written with its height cut.
  EXPECT_THROW(encodeJpeg(picture(8, 65501, 1, 8, Content::kFlat), 90, false), ImageError);
}

// (Profiles that PNG readers keep travel end to end in the command-line tests.)
TEST(ImageWritersTest, PngKeepsExifAndLeavesOutMalformedProfiles) {
  Raster image = picture(20, 10, 3, 8, Content::kFlat);
  image.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  image.icc.assign(132, 0);
  image.icc[3] = 200;  // says more than there is
  const Raster back = decodePng(encodePng(image));
  EXPECT_EQ(back.exif, image.exif);
  EXPECT_TRUE(back.icc.empty());
  expectSameSamples(image, back);
}

// A stop asked for while a file is written (a signal) leaves neither the file nor its
// temporary.
TEST(ImageWritersTest, StoppedWriteLeavesNothing) {
  char dir[] = "/tmp/qvwriteXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/out.png";
  const std::vector<unsigned char> bytes(1 << 20, 7);
  volatile std::sig_atomic_t stop = SIGTERM;
  EXPECT_THROW(writeBytesAtomically(path, bytes, &stop), WriteStopped);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  stop = 0;
  writeBytesAtomically(path, bytes, &stop);
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvcli
