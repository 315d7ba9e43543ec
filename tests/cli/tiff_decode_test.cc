// The TIFF reader gives every sample of files libtiff writes, uncompressed, deflated with
// and without the horizontal predictor, or LZW (which libtiff alone reads), in either
// byte order, at every channel count and depth, in strips of one row, a few or the whole
// image; a damaged strip fails as libtiff fails it.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cli/formats.h"

namespace qvcli {
namespace {

struct Case {
  int channels, depth;
  std::uint16_t compression, predictor;
  const char* byteOrder;  // libtiff's mode letter: "l" or "b"
  std::uint32_t rowsPerStrip;
};

// The picture and its TIFF as libtiff writes it.
std::vector<unsigned char> tiff(const Case& c, int w, int h, Raster* picture) {
  Raster& r = *picture;
  r.width = w;
  r.height = h;
  r.channels = c.channels;
  r.depth = c.depth;
  r.allocate();
  std::mt19937 random(static_cast<unsigned>(c.channels * 7 + c.depth + c.compression + c.rowsPerStrip));
  for (std::size_t i = 0; i < r.sampleCount(); ++i) {
    const unsigned v = i % 3 == 0 ? random() : static_cast<unsigned>(i * 37 / 5);
    if (c.depth == 16) {
      r.wide[i] = static_cast<std::uint16_t>(v);
    } else {
      r.narrow[i] = static_cast<std::uint8_t>(v);
    }
  }
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qv_tiff_decode_test_" + std::to_string(::getpid()) + ".tif");
  TIFF* t = TIFFOpen(path.c_str(), (std::string("w") + c.byteOrder).c_str());
  EXPECT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(c.depth));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(c.channels));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
  if (c.channels == 2 || c.channels == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const std::size_t rowSamples = static_cast<std::size_t>(w) * c.channels;
  for (int y = 0; y < h; ++y) {
    std::vector<unsigned char> row(rowSamples * (c.depth / 8));
    std::memcpy(row.data(),
                c.depth == 16 ? static_cast<const void*>(r.wide.data() + rowSamples * y)
                              : static_cast<const void*>(r.narrow.data() + rowSamples * y),
                row.size());
    EXPECT_EQ(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 1);
  }
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

TEST(TiffDecodeTest, EveryCompressionByteOrderAndStripHeight) {
  for (const int depth : {8, 16})
    for (int channels = 1; channels <= 4; ++channels)
      for (const auto [compression, predictor] :
           {std::pair{COMPRESSION_NONE, PREDICTOR_NONE}, std::pair{COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE},
            std::pair{COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL}, std::pair{COMPRESSION_LZW, PREDICTOR_HORIZONTAL}})
        for (const char* order : {"l", "b"})
          for (const std::uint32_t rows : {1u, 5u, 100u}) {
            const Case c{channels, depth, static_cast<std::uint16_t>(compression), static_cast<std::uint16_t>(predictor),
                         order, rows};
            SCOPED_TRACE(std::to_string(channels) + " channel(s), " + std::to_string(depth) + " bits, compression " +
                         std::to_string(compression) + ", predictor " + std::to_string(predictor) + ", byte order " +
                         order + ", strips of " + std::to_string(rows));
            Raster expected;
            const std::vector<unsigned char> bytes = tiff(c, 13, 23, &expected);
            const Raster read = decodeTiff(bytes);
            ASSERT_EQ(read.width, 13);
            ASSERT_EQ(read.height, 23);
            ASSERT_EQ(read.channels, channels);
            ASSERT_EQ(read.depth, depth);
            EXPECT_TRUE(read.narrow == expected.narrow);
            EXPECT_TRUE(read.wide == expected.wide);
          }
}

TEST(TiffDecodeTest, DamagedStripFailsAsInLibtiff) {
  Raster expected;
  const std::vector<unsigned char> whole =
      tiff({3, 8, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, "l", 5}, 40, 20, &expected);
  // The first strip's deflated data follows the 8-byte header: spoil its middle.
  std::vector<unsigned char> damaged = whole;
  for (std::size_t i = 20; i < 60; ++i) damaged[i] ^= 0x5A;
  EXPECT_THROW(decodeTiff(damaged), ImageError);
  // Cut short inside the strips.
  EXPECT_THROW(decodeTiff(std::vector<unsigned char>(whole.begin(), whole.begin() + 200)), ImageError);
}

}  // namespace
}  // namespace qvcli
