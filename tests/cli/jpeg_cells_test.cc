// The JPEG quantisation cells: which pixels they describe, and the projection onto them.
#include "cli/jpeg_cells.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/cells_choice.h"
#include "cli/formats.h"
#include "cli/library_host.h"
#include "tests/support/libjpeg_stream.h"

namespace qvcli {
namespace {

// A smooth picture with edges and texture, 8-bit RGB (or grey).
Raster picture(int w, int h, int channels = 3) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = channels;
  r.depth = 8;
  r.format = "png";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const double v = 120 + 70 * std::sin(0.05 * x * (c + 1) + 0.03 * y) + (((x / 13 + y / 9) % 2) ? 40 : -40) +
                         15 * std::cos(0.9 * x + 0.4 * y * c);
        r.narrow.push_back(static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, v)))));
      }
  return r;
}

std::vector<std::uint8_t> rgb8(const Raster& r) {
  const RgbBuffer rgb = toLibrary(r);
  return std::vector<std::uint8_t>(rgb.narrow.begin(), rgb.narrow.end());
}

struct Case {
  const char* name;
  int channels;
  bool subsample;
  int quality;
};

class JpegCellsTest : public ::testing::TestWithParam<Case> {};

// The picture a file was made from lies in its cells (to rounding), its own decode is
// described by them, and a disturbed copy is brought back into them.
TEST_P(JpegCellsTest, OriginalAndDecodeLieInTheCellsAndOthersAreBroughtIntoThem) {
  const Case& c = GetParam();
  const Raster original = picture(77, 45, c.channels);  // edges off the 8 x 8 and 16 x 16 grids
  const std::vector<unsigned char> file = encodeJpeg(original, c.quality, c.subsample);
  const Raster decoded = decodeJpeg(file);
  const std::vector<std::uint8_t> plain = rgb8(decoded);

  const std::optional<JpegCells> cells = cellsFor(file, plain.data(), decoded.width, decoded.height);
  ASSERT_TRUE(cells);
  EXPECT_EQ(c.channels == 1 ? 1 : 3, cells->count);
  std::vector<std::uint8_t> source = rgb8(original);
  EXPECT_LT(projectOntoCells(*cells, source.data()), 0.3) << "the original moved";

  std::vector<std::uint8_t> noisy = plain;
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(noisy[i] ^ (i * 7 % 31));
  const double first = projectOntoCells(*cells, noisy.data());
  EXPECT_GT(first, 1.0);
  // In the cells to rounding; subsampled chroma is changed at its own sampling and
  // spread back by interpolation, so a second pass still moves it a little.
  EXPECT_LT(projectOntoCells(*cells, noisy.data()), c.subsample ? 0.2 * first : 0.1);
}

INSTANTIATE_TEST_SUITE_P(Samplings, JpegCellsTest,
                         ::testing::Values(Case{"rgb444_q30", 3, false, 30}, Case{"rgb420_q30", 3, true, 30},
                                           Case{"rgb420_q90", 3, true, 90}, Case{"grey_q50", 1, false, 50}),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Each thread projects a band of rows, and colour at half height is worked out beside
// the bands' edges too: the pixels and the levels moved do not depend on the threads, at
// every sampling (4:4:0 too), for pictures off the MCU grid and shorter than a block row
// a thread.
TEST(JpegCellsThreads, ProjectionDoesNotDependOnThreads) {
  struct Shape {
    int width, height;
  };
  struct Sampling {
    int components, lumaH, lumaV;
  };
  for (const Shape size : {Shape{77, 45}, Shape{33, 203}, Shape{40, 9}})
    for (const Sampling s : {Sampling{3, 2, 2}, Sampling{3, 1, 2}, Sampling{3, 2, 1}, Sampling{3, 1, 1},
                             Sampling{1, 1, 1}}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", luma sampling " +
                   std::to_string(s.lumaH) + "x" + std::to_string(s.lumaV) + ", " + std::to_string(s.components) +
                   " component(s)");
      const Raster original = picture(size.width, size.height, s.components);
      const std::vector<unsigned char> file = qv::test::libjpegStream(
          original.narrow.data(), size.width, size.height, s.components, 30, s.lumaH, s.lumaV);
      const std::vector<std::uint8_t> plain = rgb8(decodeJpeg(file));
      const std::optional<JpegCells> cells = cellsFor(file, plain.data(), size.width, size.height);
      ASSERT_TRUE(cells);
      std::vector<std::uint8_t> noisy = plain;
      for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>(noisy[i] ^ (i * 7 % 31));
      std::vector<std::uint8_t> one = noisy;
      omp_set_num_threads(1);
      const double movedOne = projectOntoCells(*cells, one.data());
      EXPECT_GT(movedOne, 1.0);
      for (const int threads : {2, 3, 5, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::uint8_t> many = noisy;
        omp_set_num_threads(threads);
        EXPECT_EQ(projectOntoCells(*cells, many.data()), movedOne);
        EXPECT_TRUE(many == one);
      }
      omp_set_num_threads(omp_get_num_procs());
    }
}

// A picture on a white background: what its decode holds white (the decoder clipped it
// there) comes back white from the projection, whatever a restoration made of it; the
// rest is projected as before. A picture with few white pixels (a photograph's
// highlights) keeps none.
TEST(JpegCellsWhite, WhatTheDecodeClippedAtWhiteStaysWhite) {
  Raster original = picture(96, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x)
      if (x < 20 || x >= 76 || y < 12 || y >= 52) {
        for (int c = 0; c < 3; ++c) original.narrow[(static_cast<std::size_t>(y) * 96 + x) * 3 + c] = 255;
      }
  const std::vector<unsigned char> file = encodeJpeg(original, 40, true);
  const std::vector<std::uint8_t> plain = rgb8(decodeJpeg(file));
  std::optional<JpegCells> cells = cellsFor(file, plain.data(), 96, 64);
  ASSERT_TRUE(cells);
  cells->white = clippedWhite(plain.data(), 96, 64);
  ASSERT_TRUE(cells->white);
  // A restoration that greys everything by 6 levels.
  std::vector<std::uint8_t> restored = plain;
  for (std::uint8_t& v : restored) v = static_cast<std::uint8_t>(v - std::min<int>(v, 6));
  std::optional<JpegCells> without = cells;
  without->white = nullptr;
  std::vector<std::uint8_t> projected = restored;
  projectOntoCells(*without, projected.data());
  projectOntoCells(*cells, restored.data());
  int white = 0;
  for (std::size_t p = 0; p < plain.size(); p += 3) {
    const bool wasWhite = plain[p] == 255 && plain[p + 1] == 255 && plain[p + 2] == 255;
    white += wasWhite;
    for (int c = 0; c < 3; ++c) {
      if (wasWhite) {
        EXPECT_EQ(restored[p + c], 255) << "pixel " << p / 3;
      } else {
        EXPECT_EQ(restored[p + c], projected[p + c]) << "pixel " << p / 3;
      }
    }
  }
  EXPECT_GT(white, 96 * 64 / 4);
  // A few white pixels (one in sixty): none kept.
  std::vector<std::uint8_t> few = rgb8(picture(96, 64));
  for (std::size_t i = 0; i < 100; ++i) std::fill_n(few.begin() + static_cast<std::ptrdiff_t>(i * 61 * 3), 3, 255);
  EXPECT_FALSE(clippedWhite(few.data(), 96, 64));
}

// Small images are checked whole, tall ones on a band across the middle.
class JpegCellsCheck : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(JpegCellsCheck, NotUsedForPixelsTheyDoNotDescribe) {
  const auto [width, height] = GetParam();
  const Raster original = picture(width, height);
  const std::vector<unsigned char> file = encodeJpeg(original, 40, true);
  const Raster decoded = decodeJpeg(file);
  const std::vector<std::uint8_t> plain = rgb8(decoded);
  const int w = decoded.width, h = decoded.height;
  // Cells read before the pixels are known (read ahead) answer as a read of the file.
  const std::optional<JpegCells> read = readJpegCells(file);
  ASSERT_TRUE(read);
  const auto describes = [&](const std::uint8_t* rgb, int cw, int ch) {
    const bool fromFile = cellsFor(file, rgb, cw, ch).has_value();
    EXPECT_EQ(fromFile, cellsFor(*read, rgb, cw, ch).has_value()) << cw << "x" << ch;
    return fromFile;
  };

  // Cropped off the block grid by three columns (the size kept by repeating the edge).
  std::vector<std::uint8_t> shifted(plain.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) shifted[(y * w + x) * 3 + k] = plain[(y * w + std::min(x + 3, w - 1)) * 3 + k];
  EXPECT_FALSE(describes(shifted.data(), w, h));
  // Another picture of the same size, and the file's own pixels at another size.
  const std::vector<std::uint8_t> other = rgb8(picture(width, height, 3));
  std::vector<std::uint8_t> flipped(other.rbegin(), other.rend());
  EXPECT_FALSE(describes(flipped.data(), w, h));
  EXPECT_FALSE(describes(plain.data(), w - 1, h));
  // Not a JPEG file, or a damaged one.
  EXPECT_FALSE(readJpegCells(std::vector<unsigned char>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(readJpegCells(std::vector<unsigned char>(file.begin(), file.begin() + 300)));
  EXPECT_TRUE(describes(plain.data(), w, h));

  // The choice with the cells read on another thread.
  const auto shared = std::make_shared<const std::vector<unsigned char>>(file);
  CellsReadAhead ahead(shared);
  const CellsChoice choice = chooseCells(&file, QualityEstimate{}, plain.data(), w, h, false, &ahead);
  ASSERT_TRUE(choice.cells);
  EXPECT_EQ("the file's quantisation cells", choice.why);
  EXPECT_EQ(choice.cells->components[0].blocksHigh, read->components[0].blocksHigh);
  CellsReadAhead otherSize(shared);
  EXPECT_FALSE(chooseCells(&file, QualityEstimate{}, plain.data(), w - 1, h, false, &otherSize).cells);
  // Made on the plain decode and taken after the pixels changed (as the library changes
  // them), while the cells were read: the same choice as on the pixels it was made on.
  std::vector<std::uint8_t> changing = plain;
  CellsReadAhead aheadOfOwn(shared);
  CellsChoiceLater own(&file, QualityEstimate{}, changing.data(), w, h, false, &aheadOfOwn, CellsFor::kEnhance);
  std::fill(changing.begin(), changing.end(), std::uint8_t{0});
  const CellsChoice taken = own.take();
  ASSERT_TRUE(taken.cells);
  EXPECT_EQ("the file's quantisation cells", taken.why);
  changing = shifted;
  CellsReadAhead aheadOfShifted(shared);
  CellsChoiceLater notOwn(&file, QualityEstimate{}, changing.data(), w, h, false, &aheadOfShifted, CellsFor::kEnhance);
  changing = plain;
  EXPECT_FALSE(notOwn.take().cells);
  CellsReadAhead unused(shared);  // a re-saved file's are not taken; its end waits for the read
  QualityEstimate resaved;
  resaved.resaved = true;
  EXPECT_EQ(std::string::npos,
            chooseCells(&file, resaved, plain.data(), w, h, false, &unused).why.find("the file's quantisation cells"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegCellsCheck, ::testing::Values(std::make_pair(96, 64), std::make_pair(40, 1100)));

}  // namespace
}  // namespace qvcli
