// The PNG reader gives every sample of files whose rows use each of PNG's five filters
// (the first row too, which has none above), at every channel count and depth, in one
// IDAT chunk or many; a damaged file fails as libpng fails it, and text after the pixels
// is still read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/formats.h"

namespace qvcli {
namespace {

void put32(std::vector<unsigned char>* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<unsigned char>(v >> shift));
}

void chunk(std::vector<unsigned char>* out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(data.size() + 4))));
}

// A row through PNG's filter f as the format defines it, byte by byte: `up` the row above
// (zeros above the first), bpp the bytes of a pixel.
std::vector<unsigned char> filtered(int f, const std::vector<unsigned char>& row, const std::vector<unsigned char>& up,
                                    std::size_t bpp) {
  std::vector<unsigned char> out(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    const int predictor[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
    out[i] = static_cast<unsigned char>(row[i] - predictor[f]);
  }
  return out;
}

struct Png {
  std::vector<unsigned char> bytes;
  Raster image;  // what it holds
};

// A noisy picture with smooth parts, each row through filter (y + firstFilter) % 5, its
// stream cut into IDAT chunks of `idatSize` bytes; `afterPixels` chunks go between the
// last IDAT and IEND. With `damage`, the scanlines' stream is changed as it says.
enum class Damage { kNone, kFilterByte, kShortStream, kIdatCrc };
Png png(int w, int h, int channels, int depth, int firstFilter, std::size_t idatSize,
        Damage damage = Damage::kNone, const std::vector<std::pair<const char*, std::vector<unsigned char>>>&
                                           afterPixels = {}) {
  Png out;
  Raster& r = out.image;
  r.width = w;
  r.height = h;
  r.channels = channels;
  r.depth = depth;
  r.allocate();
  std::mt19937 random(static_cast<unsigned>(w * 131 + h * 17 + channels * 5 + depth + firstFilter));
  const std::size_t bpp = static_cast<std::size_t>(channels * depth / 8), rowBytes = bpp * w;
  std::vector<unsigned char> scanlines, up(rowBytes);
  for (int y = 0; y < h; ++y) {
    std::vector<unsigned char> row(rowBytes);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const unsigned full = depth == 16 ? 65535u : 255u;
        const unsigned v = (x + y) % 4 == 0 ? random() % (full + 1) : (x * 29u + y * 13u + c * 71u) * 97u % (full + 1);
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * channels + c;
        if (depth == 16) {
          r.wide[i] = static_cast<std::uint16_t>(v);
          row[(static_cast<std::size_t>(x) * channels + c) * 2] = static_cast<unsigned char>(v >> 8);
          row[(static_cast<std::size_t>(x) * channels + c) * 2 + 1] = static_cast<unsigned char>(v & 0xFF);
        } else {
          r.narrow[i] = static_cast<std::uint8_t>(v);
          row[static_cast<std::size_t>(x) * channels + c] = static_cast<unsigned char>(v);
        }
      }
    const int f = (y + firstFilter) % 5;
    scanlines.push_back(static_cast<unsigned char>(damage == Damage::kFilterByte && y == h - 1 ? 5 : f));
    const std::vector<unsigned char> line = filtered(f, row, up, bpp);
    scanlines.insert(scanlines.end(), line.begin(), line.end());
    up.swap(row);
  }
  uLongf size = compressBound(static_cast<uLong>(scanlines.size()));
  std::vector<unsigned char> stream(size);
  compress2(stream.data(), &size, scanlines.data(), static_cast<uLong>(scanlines.size()), 6);
  stream.resize(size);
  if (damage == Damage::kShortStream) {
    // The stream of all but the last row, whole.
    size = compressBound(static_cast<uLong>(scanlines.size()));
    stream.assign(size, 0);
    compress2(stream.data(), &size, scanlines.data(), static_cast<uLong>(scanlines.size() - rowBytes - 1), 6);
    stream.resize(size);
  }
  std::vector<unsigned char>& b = out.bytes;
  b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put32(&header, static_cast<std::uint32_t>(w));
  put32(&header, static_cast<std::uint32_t>(h));
  const unsigned char colourType[] = {0, 0, 4, 2, 6};
  header.insert(header.end(), {static_cast<unsigned char>(depth), colourType[channels], 0, 0, 0});
  chunk(&b, "IHDR", header);
  for (std::size_t at = 0; at < stream.size(); at += idatSize) {
    const std::size_t n = std::min(idatSize, stream.size() - at);
    chunk(&b, "IDAT", std::vector<unsigned char>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                 stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
    if (damage == Damage::kIdatCrc && at == 0) b[b.size() - 1] ^= 1;
  }
  for (const auto& [type, data] : afterPixels) chunk(&b, type, data);
  chunk(&b, "IEND", {});
  return out;
}

void expectSameSamples(const Raster& expected, const Raster& read) {
  ASSERT_EQ(read.width, expected.width);
  ASSERT_EQ(read.height, expected.height);
  ASSERT_EQ(read.channels, expected.channels);
  ASSERT_EQ(read.depth, expected.depth);
  EXPECT_TRUE(read.narrow == expected.narrow);
  EXPECT_TRUE(read.wide == expected.wide);
}

TEST(PngDecodeTest, EveryFilterAtEveryChannelCountAndDepth) {
  for (const int depth : {8, 16})
    for (int channels = 1; channels <= 4; ++channels)
      for (const auto [w, h] : {std::pair{1, 6}, std::pair{3, 7}, std::pair{17, 11}})
        for (int first = 0; first < 5; ++first)
          for (const std::size_t idat : {std::size_t{1} << 20, std::size_t{7}}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(channels) +
                         " channel(s), " + std::to_string(depth) + " bits, first row's filter " +
                         std::to_string(first) + ", IDATs of " + std::to_string(idat));
            const Png p = png(w, h, channels, depth, first, idat);
            expectSameSamples(p.image, decodePng(p.bytes));
          }
}

TEST(PngDecodeTest, DamagedFilesFailAsBefore) {
  for (const Damage damage : {Damage::kFilterByte, Damage::kShortStream, Damage::kIdatCrc}) {
    SCOPED_TRACE(static_cast<int>(damage));
    const Png p = png(9, 5, 3, 8, 0, 16, damage);
    try {
      decodePng(p.bytes);
      ADD_FAILURE() << "read";
    } catch (const ImageError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("unreadable PNG: ", 0), 0u) << e.what();
    }
  }
  // Cut short anywhere: in the IDATs or before IEND.
  const Png whole = png(40, 30, 4, 16, 2, 512);
  for (const std::size_t cut : {whole.bytes.size() / 2, whole.bytes.size() - 12}) {
    const std::vector<unsigned char> part(whole.bytes.begin(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(decodePng(part), ImageError) << cut;
  }
}

TEST(PngDecodeTest, TextAfterThePixelsIsRead) {
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  std::vector<unsigned char> itxt(kPngXmpKeyword, kPngXmpKeyword + sizeof kPngXmpKeyword);
  itxt.insert(itxt.end(), {0, 0, 0, 0});
  itxt.insert(itxt.end(), packet.begin(), packet.end());
  const std::vector<unsigned char> time = {0x07, 0xEA, 1, 3, 12, 0, 0};
  const Png p = png(12, 4, 3, 8, 4, 64, Damage::kNone, {{"tIME", time}, {"iTXt", itxt}});
  const Raster read = decodePng(p.bytes);
  expectSameSamples(p.image, read);
  EXPECT_EQ(std::string(read.xmp.begin(), read.xmp.end()), packet);
  // Ancillary chunks alone after the pixels leave them to the fast reading.
  expectSameSamples(p.image, decodePng(png(12, 4, 3, 8, 4, 64, Damage::kNone, {{"tIME", time}}).bytes));
}

}  // namespace
}  // namespace qvcli
