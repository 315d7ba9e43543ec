// The JPEG history read from pixels: quality, sampling and grid of decoded JPEGs as PNG
// would hold them, cropped, at 16 bits, saved again; nothing for pixels never compressed;
// and the cells it gives.
#include "cli/jpeg_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/cells_choice.h"
#include "cli/command_choice.h"
#include "cli/formats.h"
#include "cli/image_file.h"
#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"
#include "cli/library_host.h"
#include "tests/support/libjpeg_stream.h"
#include "tests/support/photographs.h"

namespace qvcli {
namespace {

Raster photo(const char* name = "coffee.png") {
  Raster r = decodeImage(readBytes(std::string(QV_TEST_DATA_DIR) + "/" + name));
  r.jpeg = JpegFacts{};
  return r;
}

// A JPEG of r (8-bit RGB) with its colour at half width and full height (4:2:2), as many
// cameras save; libjpeg's settings otherwise.
std::vector<unsigned char> encodeHalfWidthColour(const Raster& r, int quality) {
  return qv::test::libjpegStream(r.narrow.data(), r.width, r.height, 3, quality, 2, 1);
}

// The photograph with every sample multiplied by num / den, clipped at 255: its
// highlights (and with 3, much of it) clipped to white.
Raster brightened(int num, int den) {
  Raster r = photo();
  for (std::uint8_t& v : r.narrow) v = static_cast<std::uint8_t>(std::min(v * num / den, 255));
  return r;
}

Raster crop(const Raster& r, int dx, int dy) {
  Raster out = r;
  out.width = r.width - dx;
  out.height = r.height - dy;
  out.narrow.clear();
  for (int y = dy; y < r.height; ++y)
    for (int x = dx; x < r.width; ++x)
      for (int c = 0; c < r.channels; ++c)
        out.narrow.push_back(r.narrow[(static_cast<std::size_t>(y) * r.width + x) * r.channels + c]);
  return out;
}

// The decode of a JPEG as a file of another format would hold it: no tables.
Raster decodedAs(const Raster& r, int quality, bool subsample) {
  Raster d = decodeJpeg(encodeJpeg(r, quality, subsample));
  d.jpeg = JpegFacts{};
  return d;
}

struct Case {
  int quality;
  bool subsample;
  int cropX, cropY;
  bool wide;
};

TEST(JpegHistoryTest, ReadsQualitySamplingAndGridOfDecodedJpegs) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster original = photo();
  const Case cases[] = {{15, true, 0, 0, false},  {30, false, 0, 0, false}, {50, true, 3, 5, false},
                        {70, false, 7, 1, false}, {90, true, 0, 0, false},  {40, true, 2, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality) + (c.subsample ? " 4:2:0" : " 4:4:4") + " crop " +
                 std::to_string(c.cropX) + "," + std::to_string(c.cropY) + (c.wide ? " 16-bit" : ""));
    Raster d = crop(decodedAs(original, c.quality, c.subsample), c.cropX, c.cropY);
    if (c.wide) {
      setDepth(&d, 16);
    }
    const JpegHistory h = readJpegHistory(pixelsOf(d));
    EXPECT_TRUE(h.compressed);
    EXPECT_LE(std::abs(h.quality - c.quality), 5);
    EXPECT_EQ(h.sampling, c.subsample ? "4:2:0" : "4:4:4");
    EXPECT_EQ(h.gridX, (8 - c.cropX) % 8);
    EXPECT_EQ(h.gridY, (8 - c.cropY) % 8);
    if (c.subsample) {
      EXPECT_EQ(h.mcuX % 16, (16 - c.cropX) % 16);
      EXPECT_EQ(h.mcuY % 16, (16 - c.cropY) % 16);
    }
  }
}

// Where many blocks hold a few clipped pixels, their steps read a little small and the
// quality a point high; the decode's AC coefficients lie at the centres of the saved
// quality's cells, which bring the quality read back to it.
TEST(JpegHistoryTest, BrightPicturesReadAtTheQualitySaved) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster bright = brightened(5, 2);
  for (const auto [quality, subsample] : {std::pair{30, false}, std::pair{40, true}, std::pair{70, true}}) {
    SCOPED_TRACE("quality " + std::to_string(quality) + (subsample ? " 4:2:0" : " 4:4:4"));
    const QualityEstimate e = estimateQuality(decodedAs(bright, quality, subsample));
    EXPECT_EQ(e.basis, Basis::kPixels);
    EXPECT_EQ(e.quality, quality);
  }
}

// A flat area a level below white over most of the picture: its blocks' samples were all
// rounded alike, so their DCs lie up to 4 off the step's multiples (1008 where the steps
// of 10 at quality 70 gave 1010). Counted as exact, they spoiled the DC's step, and the
// history was taken for a re-save that moved clipped areas.
TEST(JpegHistoryTest, AFlatAreaALevelBelowWhiteIsReadAsAFirstDecode) {
  QV_NEEDS_PHOTO("coffee.png");
  Raster flat = photo();
  std::fill(flat.narrow.begin(),
            flat.narrow.begin() + 3 * static_cast<std::ptrdiff_t>(flat.width) * (flat.height * 3 / 5),
            std::uint8_t{254});
  for (const int quality : {20, 70, 90}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const JpegHistory h = readJpegHistory(pixelsOf(decodedAs(flat, quality, false)));
    EXPECT_EQ(h.quality, quality);
    EXPECT_EQ(h.sampling, "4:4:4");
    EXPECT_FALSE(h.clippingMoved);
  }
}

TEST(JpegHistoryTest, NeverCompressedPixelsShowNoJpeg) {
  QV_NEEDS_PHOTO("coffee.png");
  Raster r = photo();
  EXPECT_FALSE(readJpegHistory(pixelsOf(r)).compressed);
  EXPECT_FALSE(readJpegHistory(pixelsOf(crop(r, 0, r.height - 12))).compressed);  // too small to tell
  const QualityEstimate e = estimateQuality(r);
  EXPECT_EQ(e.basis, Basis::kNone);
  EXPECT_EQ(e.quality, 100);
}

// The photograph with its colour saturated twice over and brightened by a fifth, on a
// white canvas half as large again: as in product photographs, nearly every pixel has a
// channel clipped.
Raster saturatedOnWhite() {
  const Raster p = photo();
  Raster r = p;
  r.width = p.width * 3 / 2;
  r.height = p.height * 3 / 2;
  r.narrow.assign(static_cast<std::size_t>(r.width) * r.height * 3, 255);
  const int x0 = p.width / 4, y0 = p.height / 4;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* in = &p.narrow[(static_cast<std::size_t>(y) * p.width + x) * 3];
      const float grey = 0.299f * in[0] + 0.587f * in[1] + 0.114f * in[2];
      for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(1.2f * (grey + 2.f * (in[c] - grey)), 0.f, 255.f);
        r.narrow[(static_cast<std::size_t>(y0 + y) * r.width + x0 + x) * 3 + c] =
            static_cast<std::uint8_t>(std::lround(v));
      }
    }
  return r;
}

// Where most of the picture is clipped and nothing else reads, blocks up to half clipped
// are read too, and deblock is left to the cells.
TEST(JpegHistoryTest, ReadsPicturesMostlyClipped) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster original = saturatedOnWhite();
  const QualityEstimate e = estimateQuality(decodedAs(original, 60, true));
  EXPECT_EQ(e.basis, Basis::kPixels);
  EXPECT_LE(std::abs(e.quality - 60), 5);
  EXPECT_EQ(e.sampling, "4:2:0");
  EXPECT_TRUE(e.pixels.mostlyClipped);
  EXPECT_EQ(calibratedFor(e).deblockStrength, 0.f);
  EXPECT_GT(calibratedFor(e).strength, 0.f);
  EXPECT_FALSE(readJpegHistory(pixelsOf(original)).compressed);
  // The file itself: its tables hold, and deblock is still left to its cells.
  const QualityEstimate file = estimateQuality(decodeJpeg(encodeJpeg(original, 20, true)));
  EXPECT_EQ(file.basis, Basis::kTables);
  EXPECT_EQ(calibratedFor(file).deblockStrength, 0.f);
  EXPECT_GT(calibratedFor(estimateQuality(decodeJpeg(encodeJpeg(photo(), 20, true)))).deblockStrength, 0.f);
}

// A picture shrunk to 1 / shrink (means of shrink x shrink pixels) on a white canvas of
// its own size: a small picture mostly clipped, with too few blocks without a clipped
// pixel for any one step to be read.
Raster smallOnWhite(const Raster& p, int shrink) {
  const int w = p.width / shrink, h = p.height / shrink, x0 = (p.width - w) / 2, y0 = (p.height - h) / 3;
  const int n = shrink * shrink;
  Raster r = p;
  r.narrow.assign(r.narrow.size(), 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < shrink; ++j)
          for (int i = 0; i < shrink; ++i)
            sum += p.narrow[(static_cast<std::size_t>(shrink * y + j) * p.width + shrink * x + i) * 3 + c];
        r.narrow[(static_cast<std::size_t>(y0 + y) * r.width + x0 + x) * 3 + c] =
            static_cast<std::uint8_t>((2 * sum + n) / (2 * n));
      }
  return r;
}

// The photograph brightened num / den times, shrunk to 1 / shrink on white.
Raster smallBrightOnWhite(int num, int den, int shrink) { return smallOnWhite(brightened(num, den), shrink); }

// Such a picture's blocks without clipped pixels still lie at the centres of the cells of
// the whole table that made them, and of no other quality's; its colour, read from blocks
// clipped or not, lies nearest the chroma cells' centres at the sampling saved (where the
// steps alone took 4:2:2 for 4:2:0 in the second and third). With fewer such blocks still
// (the last), those with a few clipped pixels hold most of their coefficients near the
// centres.
TEST(JpegHistoryTest, SmallPicturesMostlyClippedReadFromTheCellsCentres) {
  QV_NEEDS_PHOTO("coffee.png");
  const struct {
    int num, den, shrink, quality;
  } cases[] = {{5, 2, 3, 40}, {2, 1, 4, 50}, {2, 1, 4, 60}, {5, 2, 4, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE("brightened " + std::to_string(c.num) + "/" + std::to_string(c.den) + ", shrunk " +
                 std::to_string(c.shrink) + " times, quality " + std::to_string(c.quality));
    const Raster original = smallBrightOnWhite(c.num, c.den, c.shrink);
    const QualityEstimate e = estimateQuality(decodedAs(original, c.quality, true));
    EXPECT_EQ(e.basis, Basis::kPixels);
    EXPECT_EQ(e.quality, c.quality);
    EXPECT_EQ(e.sampling, "4:2:0");
    EXPECT_EQ(e.pixels.gridX, 0);
    EXPECT_EQ(e.pixels.gridY, 0);
    EXPECT_GT(e.confidence, 0.5);
    EXPECT_FALSE(readJpegHistory(pixelsOf(original)).compressed);
  }
}

// A picture mostly clipped read the usual way leaves its colour's sampling to too few
// blocks as well: astronaut, its colour saturated twice over and brightened by a fifth,
// at a quarter of its size on white, saved at 70 in 4:4:4, read as 4:2:2 from its steps
// and pairs.
TEST(JpegHistoryTest, SaturatedSmallPicturesKeepTheirSampling) {
  QV_NEEDS_PHOTO("astronaut.png");
  Raster p = photo("astronaut.png");
  for (std::size_t i = 0; i < p.narrow.size(); i += 3) {
    std::uint8_t* px = &p.narrow[i];
    const float grey = 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
    for (int c = 0; c < 3; ++c)
      px[c] = static_cast<std::uint8_t>(std::lround(std::clamp(1.2f * (grey + 2.f * (px[c] - grey)), 0.f, 255.f)));
  }
  const QualityEstimate e = estimateQuality(decodedAs(smallOnWhite(p, 4), 70, false));
  EXPECT_EQ(e.basis, Basis::kPixels);
  EXPECT_EQ(e.quality, 70);
  EXPECT_EQ(e.sampling, "4:4:4");
  EXPECT_TRUE(e.pixels.mostlyClipped);
}

// At quality 90 the block edges are too faint to pick the grid's phases. ihc also carries
// an earlier history off this grid, which the edges favour.
TEST(JpegHistoryTest, ReadsHighQualityWhereTheBlockEdgesAreFaint) {
  QV_NEEDS_PHOTO("ihc.png");
  Raster r = decodeImage(readBytes(std::string(QV_TEST_DATA_DIR) + "/ihc.png"));
  r.jpeg = JpegFacts{};
  const JpegHistory h = readJpegHistory(pixelsOf(decodedAs(r, 90, true)));
  EXPECT_TRUE(h.compressed);
  EXPECT_LE(std::abs(h.quality - 90), 5);
  EXPECT_EQ(h.gridX, 0);
  EXPECT_EQ(h.gridY, 0);
  EXPECT_EQ(h.sampling, "4:2:0");
}

// chelsea's pixels show a history at quality 98 (steps of a level or two): left as they
// are, as a file at that quality is, with no cells to round them to.
TEST(JpegHistoryTest, PixelsAtQuality98AreLeftAsTheyAre) {
  QV_NEEDS_PHOTO("chelsea.png");
  Raster r = decodeImage(readBytes(std::string(QV_TEST_DATA_DIR) + "/chelsea.png"));
  r.jpeg = JpegFacts{};
  const QualityEstimate e = estimateQuality(r);
  ASSERT_GE(e.quality, kLosslessQuality);
  const std::vector<std::uint8_t> rgb(r.narrow.begin(), r.narrow.end());
  const CellsChoice choice = chooseCells(nullptr, e, rgb.data(), r.width, r.height, false);
  EXPECT_FALSE(choice.cells.has_value()) << choice.why;
  EXPECT_EQ(calibratedFor(e).strength, 0.f);
  EXPECT_EQ(calibratedFor(e).deblockStrength, 0.f);
}

TEST(JpegHistoryTest, TablesHoldUnlessThePixelsShowAnEarlierLowerQuality) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster original = photo();
  for (int quality : {35, 50}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const std::vector<unsigned char> file = encodeJpeg(original, quality, true);
    const QualityEstimate own = estimateQuality(decodeJpeg(file));
    EXPECT_EQ(own.basis, Basis::kTables);
    EXPECT_EQ(own.quality, quality);
    EXPECT_FALSE(own.resaved);
    // Re-saved at 4:4:4: the earlier 4:2:0 is read from the colour's steps, as the
    // re-save leaves both phases of the colour's pairs alike (at quality 50 they had
    // said 4:4:4).
    const QualityEstimate again = estimateQuality(decodeJpeg(encodeJpeg(decodeJpeg(file), 95, false)));
    EXPECT_TRUE(again.resaved);
    EXPECT_EQ(again.tableQuality, 95);
    EXPECT_EQ(again.basis, Basis::kPixels);
    EXPECT_LE(std::abs(again.quality - quality), 5);
    EXPECT_EQ(again.sampling, "4:2:0");
  }
}

// Quality 90 at 4:4:4 saved again at 95: at 4:4:4 the pixels' earlier history holds. At
// 4:2:0 the re-save did most of the colour's damage: with the file at hand the earlier
// history holds for the luma and the colour keeps the file's cells (fileColourCells);
// with its tables alone (as an editor keeps them) the tables hold.
TEST(JpegHistoryTest, CloseEarlierHistoryUnderSubsampledResaveKeepsTheFilesColour) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster first = decodeJpeg(encodeJpeg(photo(), 90, false));
  for (const bool subsample : {false, true}) {
    SCOPED_TRACE(subsample ? "re-saved at 4:2:0" : "re-saved at 4:4:4");
    Raster resaved = decodeJpeg(encodeJpeg(first, 95, subsample));
    const QualityEstimate e = estimateQuality(resaved);
    EXPECT_TRUE(e.resaved);
    EXPECT_EQ(e.fileColourCells, subsample);
    EXPECT_EQ(e.basis, Basis::kPixels);
    EXPECT_LE(std::abs(e.quality - 90), 5);
    resaved.jpeg.file = nullptr;
    const QualityEstimate tablesOnly = estimateQuality(resaved);
    EXPECT_EQ(tablesOnly.basis, subsample ? Basis::kTables : Basis::kPixels);
    EXPECT_FALSE(tablesOnly.fileColourCells);
  }
}

// Further below the re-save's quality, an earlier colour at full resolution is lost to a
// re-save that subsampled it: only the file's steps show in the colour. deblock then keeps
// the file's own cells, and enhance, from quality 60 up, the file's colour cells with the
// earlier luma's; below 60 enhance keeps the earlier history's. Colour first saved
// subsampled shows its own steps, and at low earlier qualities the earlier history's
// cells hold for both. Where deblock leaves such a re-save as it is (at strength 0, as
// its calibration chooses from quality 31 up), it stays so below an earlier quality of
// 75, also where the colour shows too few steps for enhance to take the file's (coffee),
// and is kept within the file's own cells above. Where the colour shows no steps at all
// (coffee at 35) but lies anywhere in the earlier colour cells, the file's own cells hold
// it too. Colour that shows only the file's steps, or none and lies anywhere in the
// earlier colour cells, is not aligned to the luma's edges.
TEST(JpegHistoryTest, ColourLostToASubsamplingResaveKeepsTheFilesColourCells) {
  QV_NEEDS_PHOTO("ihc.png");
  QV_NEEDS_PHOTO("coffee.png");
  constexpr const char* kMixed =
      "the luma's quantisation cells of the JPEG history its pixels show and the colour's of the file";
  constexpr const char* kPixels = "the quantisation cells of the JPEG history its pixels show";
  constexpr const char* kFile = "the file's quantisation cells";
  constexpr const char* kLeft = "no quantisation cells (a re-save left as decoded)";
  struct Case {
    const char* photograph;
    int quality;
    bool firstSubsampled;
    bool fileColour;
    const char* enhanceCells;
    const char* deblockCells;
    const char* unrestoredCells;  // deblock's where it left the pixels as they are
    bool colourAligned;           // enhance aligns the colour's edges to the luma's
  };
  for (const Case c : {Case{"ihc.png", 65, false, true, kMixed, kFile, kLeft, false},
                       Case{"ihc.png", 88, false, true, kMixed, kFile, kFile, false},
                       Case{"ihc.png", 80, true, false, kPixels, kPixels, kPixels, true},
                       Case{"ihc.png", 50, false, true, kPixels, kFile, kLeft, false},
                       Case{"ihc.png", 30, false, false, kPixels, kPixels, kLeft, false},
                       Case{"coffee.png", 50, false, false, kPixels, kPixels, kLeft, false},
                       Case{"coffee.png", 35, false, false, kPixels, kPixels, kFile, false}}) {
    SCOPED_TRACE(testing::Message() << c.photograph << " quality " << c.quality
                                    << (c.firstSubsampled ? " 4:2:0" : " 4:4:4"));
    const std::vector<unsigned char> file =
        encodeJpeg(decodeJpeg(encodeJpeg(photo(c.photograph), c.quality, c.firstSubsampled)), 95, true);
    Raster resaved = decodeJpeg(file);
    const QualityEstimate e = estimateQuality(resaved);
    EXPECT_TRUE(e.resaved);
    EXPECT_LE(std::abs(e.quality - c.quality), 2);
    EXPECT_EQ(e.fileColourCells, c.fileColour);
    EXPECT_EQ(calibratedFor(e).colourRadius > 0.f, c.colourAligned);
    for (const CellsFor use : {CellsFor::kEnhance, CellsFor::kDeblock}) {
      const CellsChoice chosen =
          chooseCells(&file, e, resaved.narrow.data(), resaved.width, resaved.height, false, nullptr, use);
      EXPECT_EQ(chosen.why, use == CellsFor::kEnhance ? c.enhanceCells : c.deblockCells);
    }
    const CellsChoice unrestored = chooseCells(&file, e, resaved.narrow.data(), resaved.width, resaved.height, false,
                                               nullptr, CellsFor::kDeblock, false);
    EXPECT_EQ(unrestored.why, c.unrestoredCells);
    EXPECT_EQ(unrestored.cells.has_value(), c.unrestoredCells != kLeft);
    // Without the file (its tables kept by an editor) the pixels' history holds whole.
    resaved.jpeg.file = nullptr;
    EXPECT_FALSE(estimateQuality(resaved).fileColourCells);
  }
}

// The photograph, as it is, on a white canvas twice its size: mostly clipped, and only
// to white.
Raster onWhite() {
  const Raster p = photo();
  Raster r = p;
  r.width = p.width * 2;
  r.height = p.height * 2;
  r.narrow.assign(static_cast<std::size_t>(r.width) * r.height * 3, 255);
  for (int y = 0; y < p.height; ++y) {
    std::copy_n(&p.narrow[static_cast<std::size_t>(y) * p.width * 3], static_cast<std::size_t>(p.width) * 3,
                &r.narrow[(static_cast<std::size_t>(y + p.height / 2) * r.width + p.width / 2) * 3]);
  }
  return r;
}

// Clipping in the colour (blown highlights, saturated colour) is told from a white
// background.
TEST(JpegHistoryTest, TellsColourClippedFromAWhiteBackground) {
  QV_NEEDS_PHOTO("coffee.png");
  const struct {
    const char* name;
    Raster picture;
    bool colourClipped;
  } cases[] = {{"brightened", brightened(5, 2), true}, {"saturated on white", saturatedOnWhite(), true},
               {"on white", onWhite(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegHistory h = readJpegHistory(pixelsOf(decodedAs(c.picture, 50, false)));
    EXPECT_TRUE(h.mostlyClipped);
    EXPECT_EQ(h.colourClipped, c.colourClipped);
  }
}

// A picture mostly clipped whose colour was first saved at full resolution and then
// subsampled by a re-save: the earlier colour reads finer than the file's, and enhance
// does not align it to the luma's edges, and, its colour being clipped, restores it
// less. First saved subsampled, it is aligned at the table's strength.
TEST(JpegHistoryTest, MostlyClippedColourLostToAResaveIsNotAligned) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster bright = brightened(5, 2);
  for (const bool firstSubsampled : {false, true}) {
    SCOPED_TRACE(firstSubsampled ? "first saved at 4:2:0" : "first saved at 4:4:4");
    const std::vector<unsigned char> file = encodeJpeg(decodeJpeg(encodeJpeg(bright, 50, firstSubsampled)), 95, true);
    const QualityEstimate e = estimateQuality(decodeJpeg(file));
    EXPECT_TRUE(e.resaved);
    EXPECT_TRUE(e.pixels.mostlyClipped);
    EXPECT_EQ(e.earlierColourFiner, !firstSubsampled);
    EXPECT_EQ(calibratedFor(e).colourRadius > 0.f, firstSubsampled);
    EXPECT_EQ(calibratedFor(e).strength < calibratedFor(e.quality, e.samplingCode != 0).strength, !firstSubsampled);
  }
}

// How far the pixels' coefficients lie from their cells' centres tells whether the cells
// are the pixels' history: near 0 for a decode's own, about 0.25 (values spread evenly in
// the cells) on blocks shifted off the decode's.
TEST(JpegHistoryTest, CellsFromPixelsTellHowNearTheirCentresThePixelsLie) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster d = decodeJpeg(encodeJpeg(photo(), 50, true));
  for (const int shift : {0, 4}) {
    SCOPED_TRACE(testing::Message() << "blocks shifted by " << shift);
    const std::optional<JpegCells> cells =
        cellsFromPixels(50, 2, true, shift, shift, false, d.narrow.data(), d.width, d.height);
    ASSERT_TRUE(cells);
    for (const JpegCells::Component& k : cells->components) {
      if (shift == 0) {
        EXPECT_LT(k.offCentre, 0.1f);
      } else {
        EXPECT_GT(k.offCentre, 0.2f);
      }
    }
  }
}

// Saved at 30, again at 60 and then at 95 (or at 40, 70 and 95): the save in between
// moves the first save's steps onto its own finer lattice, and the history reads a few
// points high. Where deblock leaves the picture as it is, it is kept within the cells of
// the quality below whose luma cells the pixels lie clearly nearer the centres of: the
// first save's.
TEST(JpegHistoryTest, ATwiceResavedPictureThatDeblockLeavesKeepsTheFirstSavesCells) {
  QV_NEEDS_PHOTO("coffee.png");
  for (const int first : {30, 40}) {
    SCOPED_TRACE("first saved at " + std::to_string(first));
    const std::vector<unsigned char> file =
        encodeJpeg(decodeJpeg(encodeJpeg(decodeJpeg(encodeJpeg(photo(), first, true)), first + 30, true)), 95, true);
    const Raster resaved = decodeJpeg(file);
    const QualityEstimate e = estimateQuality(resaved);
    ASSERT_TRUE(e.resaved);
    ASSERT_GT(e.quality, first);
    ASSERT_LE(e.quality, first + 4);
    const auto lumaStep = [&](bool restored) {
      const CellsChoice c = chooseCells(&file, e, resaved.narrow.data(), resaved.width, resaved.height, false, nullptr,
                                        CellsFor::kDeblock, restored);
      return c.cells ? c.cells->components[0].step[0] : 0.f;
    };
    EXPECT_EQ(lumaStep(false), static_cast<float>(standardStep(0, 0, first)));
    EXPECT_EQ(lumaStep(true), static_cast<float>(standardStep(0, 0, e.quality)));
  }
}

// A picture cropped between the saves: its earlier history lies off the file's blocks.
// Where deblock leaves it as it is, the file's own cells hold it (the earlier history's,
// read through the re-save's blocks, would move it off the first decode); deblock that
// restores, and enhance, keep the earlier history's.
TEST(JpegHistoryTest, AResaveCroppedBetweenTheSavesThatDeblockLeavesKeepsTheFilesCells) {
  QV_NEEDS_PHOTO("coffee.png");
  const std::vector<unsigned char> file = encodeJpeg(crop(decodeJpeg(encodeJpeg(photo(), 50, true)), 3, 5), 95, true);
  const Raster resaved = decodeJpeg(file);
  const QualityEstimate e = estimateQuality(resaved);
  ASSERT_TRUE(e.resaved);
  EXPECT_LE(std::abs(e.quality - 50), 2);
  EXPECT_NE(e.pixels.mcuX % 16, 0);
  const auto why = [&](CellsFor use, bool restored) {
    return chooseCells(&file, e, resaved.narrow.data(), resaved.width, resaved.height, false, nullptr, use, restored)
        .why;
  };
  constexpr const char* kPixels = "the quantisation cells of the JPEG history its pixels show";
  EXPECT_EQ(why(CellsFor::kDeblock, false), "the file's quantisation cells");
  EXPECT_EQ(why(CellsFor::kDeblock, true), kPixels);
  EXPECT_EQ(why(CellsFor::kEnhance, true), kPixels);
}

// Such a re-save's cells for enhance: the earlier luma's, but the file's own in blocks
// with samples near the ends (where the first decode clipped and the re-save moved it),
// and the file's colour. Kept within them, the enhanced re-save comes nearer the picture
// first saved than within the file's own cells, which deblock keeps.
TEST(JpegHistoryTest, CellsOfACloseResaveAreTheEarlierLumasAndTheFilesColour) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster original = photo();
  const std::vector<unsigned char> file = encodeJpeg(decodeJpeg(encodeJpeg(original, 90, false)), 95, true);
  const Raster resaved = decodeJpeg(file);
  const QualityEstimate e = estimateQuality(resaved);
  ASSERT_TRUE(e.fileColourCells);
  const int w = resaved.width, h = resaved.height;
  const std::uint8_t* rgb = resaved.narrow.data();
  const CellsChoice own = chooseCells(&file, e, rgb, w, h, false, nullptr, CellsFor::kDeblock);
  ASSERT_TRUE(own.cells);
  EXPECT_EQ(own.why, "the file's quantisation cells");
  const CellsChoice mixed = chooseCells(&file, e, rgb, w, h, false, nullptr, CellsFor::kEnhance);
  ASSERT_TRUE(mixed.cells) << mixed.why;
  const JpegCells::Component& luma = mixed.cells->components[0];
  const JpegCells::Component& fileLuma = own.cells->components[0];
  int nearEnds = 0;
  for (int by = 0; by < luma.blocksHigh; ++by)
    for (int bx = 0; bx < luma.blocksWide; ++bx) {
      bool near = false;
      for (int y = 8 * by; y < std::min(8 * by + 8, h); ++y)
        for (int x = 3 * 8 * bx; x < 3 * std::min(8 * bx + 8, w); ++x) {
          const int v = rgb[static_cast<std::size_t>(y) * 3 * w + x];
          near = near || v <= kMovedClipLevels || v >= 255 - kMovedClipLevels;
        }
      nearEnds += near;
      const float* steps = luma.stepsOf(bx, by);
      for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(steps[k], near ? fileLuma.step[k] : static_cast<float>(standardStep(0, k, e.quality)));
        if (near) ASSERT_EQ(luma.block(bx, by)[k], fileLuma.block(bx, by)[k]);
      }
    }
  EXPECT_GT(nearEnds, 0);  // coffee's darkest samples
  EXPECT_LT(nearEnds, luma.blocksWide * luma.blocksHigh);
  for (int c = 1; c < 3; ++c) {
    const JpegCells::Component& colour = mixed.cells->components[c];
    const JpegCells::Component& fileColour = own.cells->components[c];
    EXPECT_EQ(colour.xShrink, 2);
    EXPECT_EQ(colour.yShrink, 2);
    EXPECT_TRUE(std::equal(colour.step, colour.step + 64, fileColour.step));
    for (int by = 0; by < colour.blocksHigh; ++by)
      for (int bx = 0; bx < colour.blocksWide; ++bx) {
        ASSERT_TRUE(std::equal(colour.block(bx, by), colour.block(bx, by) + 64, fileColour.block(bx, by)));
      }
  }
  // Enhanced with the history's settings, then kept within either.
  const EnhanceSettings s = chooseEnhance(
      *presetSettings("natural"), true, [](EnhanceSettings*) {}, std::nullopt, std::nullopt, e);
  RgbBuffer enhanced = toLibrary(resaved);
  Progress quiet;
  ASSERT_EQ(runEnhance(enhanced, s, quiet), 1);
  const auto error = [&](const JpegCells& cells) {
    std::vector<std::uint8_t> kept(enhanced.narrow.begin(), enhanced.narrow.end());
    projectOntoCells(cells, kept.data(), calibratedFor(e).cells);
    double sum = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) sum += std::pow(kept[i] - original.narrow[i], 2.0);
    return sum / static_cast<double>(kept.size());
  };
  // The earlier history's cells for the colour too would hold a colour the re-save lost.
  const JpegHistory& p = e.pixels;
  const auto earlier = cellsFromPixels(p.quality, p.samplingCode, p.smoothUpsampling, 0, 0, false, rgb, w, h);
  ASSERT_TRUE(earlier);
  const double kept = error(*mixed.cells);
  EXPECT_LT(kept, 0.995 * error(*own.cells));
  EXPECT_LT(kept, 0.995 * error(*earlier));
}

// A decode clipped to white over much of the picture, saved again at 95: the edges of
// its white areas are a few levels off 255 now, and their blocks show no steps, or steps
// that fit no table. Left out too, they let the earlier history be read.
TEST(JpegHistoryTest, EarlierHistoryIsReadUnderAResaveOfClippedAreas) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster bright = brightened(3, 1);
  for (const int quality : {30, 50}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const Raster first = decodeJpeg(encodeJpeg(bright, quality, true));
    const QualityEstimate e = estimateQuality(decodeJpeg(encodeJpeg(first, 95, true)));
    EXPECT_TRUE(e.resaved);
    EXPECT_EQ(e.basis, Basis::kPixels);
    EXPECT_LE(std::abs(e.quality - quality), 5);
    EXPECT_EQ(e.sampling, "4:2:0");
  }
  // At 4:4:4 the block edges leave a grid to find, and the steps read with those areas
  // in miss the table; read again without them, they are the table's.
  const Raster first = decodeJpeg(encodeJpeg(bright, 10, false));
  const JpegHistory h = readJpegHistory(pixelsOf(decodeJpeg(encodeJpeg(first, 95, false))));
  EXPECT_TRUE(h.clippingMoved);
  EXPECT_EQ(h.quality, 10);
  EXPECT_EQ(h.sampling, "4:4:4");
  EXPECT_EQ(h.confidence, 1.0);
}

// Where a re-save leaves no colour steps to read (here one that subsampled the colour),
// the colour's block edges tell the first save's sampling: every 8 samples apart for
// 4:4:4, every 16 for 4:2:0, every 8 down and 16 across for 4:2:2.
TEST(JpegHistoryTest, ColourEdgesTellTheSamplingWhereNoStepsDo) {
  QV_NEEDS_PHOTO("coffee.png");
  QV_NEEDS_PHOTO("motorcycle_left.png");
  struct Saved {
    const char* photograph;
    int quality;
    const char* sampling;
  };
  for (const Saved& s : {Saved{"coffee.png", 10, "4:4:4"}, Saved{"coffee.png", 10, "4:2:0"},
                         Saved{"motorcycle_left.png", 30, "4:2:2"}}) {
    SCOPED_TRACE(std::string(s.photograph) + " first saved at " + std::to_string(s.quality) + " " + s.sampling);
    const Raster original = photo(s.photograph);
    const std::string sampling = s.sampling;
    const Raster first = decodeJpeg(sampling == "4:2:2" ? encodeHalfWidthColour(original, s.quality)
                                                        : encodeJpeg(original, s.quality, sampling == "4:2:0"));
    const QualityEstimate e = estimateQuality(decodeJpeg(encodeJpeg(first, 95, true)));
    EXPECT_TRUE(e.resaved);
    EXPECT_LE(std::abs(e.quality - s.quality), 5);
    EXPECT_EQ(e.sampling, sampling);
  }
}

// 4:2:2 at a low quality re-saved at 4:4:4: the two placements of its MCUs across leave
// much the same share of zeros, and the re-save's noise picked the wrong one; the steps
// at both tell.
TEST(JpegHistoryTest, HalfWidthColourIsPlacedByItsSteps) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster first = decodeJpeg(encodeHalfWidthColour(photo(), 10));
  const QualityEstimate e = estimateQuality(decodeJpeg(encodeJpeg(first, 95, false)));
  EXPECT_TRUE(e.resaved);
  EXPECT_LE(std::abs(e.quality - 10), 5);
  EXPECT_EQ(e.sampling, "4:2:2");
}

// The cells a decode's pixels give: on the grid, the file's own coefficients (colour taken
// back through the decoder's upsampling), also in the blocks the right and bottom edges
// cut; cropped, cells that hold the decode (projecting it moves almost nothing).
TEST(JpegHistoryTest, CellsFromPixelsAreTheFilesCells) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster original = crop(photo(), 5, 3);  // 595 x 397: every component's edge blocks cut
  for (const int quality : {30, 90}) {
    const std::vector<unsigned char> file = encodeJpeg(original, quality, true);
    const JpegCells own = *readJpegCells(file);
    const Raster decoded = decodeJpeg(file);
    for (const int shift : {0, 5}) {
      SCOPED_TRACE("quality " + std::to_string(quality) + " crop " + std::to_string(shift));
      const Raster d = crop(decoded, shift, shift);
      const JpegHistory h = readJpegHistory(pixelsOf(d));
      std::vector<std::uint8_t> rgb(d.narrow.begin(), d.narrow.end());
      const auto cells = cellsFromPixels(h.quality, h.samplingCode, h.smoothUpsampling, h.mcuX, h.mcuY, false,
                                         rgb.data(), d.width, d.height);
      ASSERT_TRUE(cells.has_value());
      EXPECT_LT(projectOntoCells(*cells, rgb.data()), 0.3);
      if (shift != 0) continue;
      ASSERT_EQ(h.quality, quality);
      ASSERT_EQ(cells->width, d.width);
      ASSERT_EQ(cells->height, d.height);
      for (int c = 0; c < 3; ++c) {
        const JpegCells::Component& mine = cells->components[c];
        const JpegCells::Component& theirs = own.components[c];
        ASSERT_EQ(mine.blocksWide, theirs.blocksWide);
        ASSERT_EQ(mine.blocksHigh, theirs.blocksHigh);
        // Coefficients the same as the file's, in whole blocks and in cut ones.
        std::size_t same[2] = {}, all[2] = {};
        for (int by = 0; by < mine.blocksHigh; ++by)
          for (int bx = 0; bx < mine.blocksWide; ++bx) {
            const int cut = bx == mine.blocksWide - 1 || by == mine.blocksHigh - 1;
            for (int i = 0; i < 64; ++i) same[cut] += mine.block(bx, by)[i] == theirs.block(bx, by)[i];
            all[cut] += 64;
          }
        EXPECT_GT(static_cast<double>(same[0]) / all[0], c == 0 ? 0.99 : 0.994) << "component " << c;
        // Where the edge cut a block, the pixels know only part of it: most are the file's.
        EXPECT_GT(static_cast<double>(same[1]) / all[1], c == 0 ? 0.84 : 0.96) << "component " << c;
      }
    }
  }
}

// Where the decoder clipped samples, the pixels' own coefficients lie in other cells than
// the file's; the cells are found again from what the clipping left. A photograph
// brightened until its highlights clip, at 4:2:0 and 4:4:4.
TEST(JpegHistoryTest, CellsFromClippedPixelsAreTheFilesCells) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster bright = brightened(8, 5);
  for (const bool subsample : {true, false}) {
    SCOPED_TRACE(subsample ? "4:2:0" : "4:4:4");
    const std::vector<unsigned char> file = encodeJpeg(bright, 90, subsample);
    const JpegCells own = *readJpegCells(file);
    const Raster decoded = decodeJpeg(file);
    const int mcu = subsample ? 16 : 8;
    const auto cells =
        cellsFromPixels(90, subsample ? 2 : 0, true, 0, 0, false, decoded.narrow.data(), decoded.width, decoded.height);
    ASSERT_TRUE(cells.has_value());
    // The luma coefficients of the MCUs that hold clipped and unclipped samples.
    std::size_t same = 0, all = 0;
    for (int my = 0; my < cells->height / mcu; ++my)
      for (int mx = 0; mx < cells->width / mcu; ++mx) {
        int clipped = 0;
        for (int y = my * mcu; y < (my + 1) * mcu; ++y)
          for (int x = 3 * mx * mcu; x < 3 * (mx + 1) * mcu; ++x) {
            const std::uint8_t v = decoded.narrow[static_cast<std::size_t>(y) * 3 * decoded.width + x];
            clipped += v == 0 || v == 255;
          }
        if (clipped == 0 || clipped == 3 * mcu * mcu) continue;
        for (int by = my * mcu / 8; by < (my + 1) * mcu / 8; ++by)
          for (int bx = mx * mcu / 8; bx < (mx + 1) * mcu / 8; ++bx)
            for (int i = 0; i < 64; ++i) {
              same += cells->components[0].block(bx, by)[i] == own.components[0].block(bx, by)[i];
              ++all;
            }
      }
    ASSERT_GT(all, 64u * 200);
    // Taken from the pixels as they stand, 90 % and 96 % are the file's.
    EXPECT_GT(static_cast<double>(same) / all, 0.97);
  }
}

// Saturated colour: the decoder clipped Y, Cb and Cr to 0..255 before it made R, G and
// B, where no sample of R, G or B need be at an end (a red whose Cr the decoder clipped
// at 255 can have R at 254). Worked out as the values beyond, the cells of those blocks
// are the file's again: of the Cr blocks that differed from the file's, two thirds.
TEST(JpegHistoryTest, CellsFromPixelsWorkOutTheColourTheDecoderClipped) {
  QV_NEEDS_PHOTO("coffee.png");
  Raster saturated = photo();
  for (std::size_t i = 0; i < saturated.narrow.size(); i += 3) {
    std::uint8_t* p = &saturated.narrow[i];
    const float y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(y + 2.f * (p[c] - y), 0.f, 255.f));
  }
  const std::vector<unsigned char> file = encodeJpeg(saturated, 70, false);
  const JpegCells own = *readJpegCells(file);
  const Raster decoded = decodeJpeg(file);
  // Per component, the blocks whose coefficients differ from the file's.
  const auto wrongBlocks = [&](bool decoderOutput) {
    const auto cells = cellsFromPixels(70, 0, true, 0, 0, false, decoded.narrow.data(), decoded.width, decoded.height,
                                       0.f, decoderOutput);
    std::array<int, 3> wrong = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      const JpegCells::Component& mine = cells->components[c];
      for (int by = 0; by < mine.blocksHigh; ++by)
        for (int bx = 0; bx < mine.blocksWide; ++bx)
          wrong[c] += !std::equal(mine.block(bx, by), mine.block(bx, by) + 64, own.components[c].block(bx, by));
    }
    return wrong;
  };
  const std::array<int, 3> taken = wrongBlocks(true), left = wrongBlocks(false);
  for (int c = 0; c < 3; ++c) EXPECT_LE(taken[c], left[c]) << "component " << c;
  EXPECT_LT(taken[0], left[0]);
  EXPECT_LT(taken[2], left[2] / 2);
}

// The same where the right and bottom edges cut the MCUs (13 and 4 samples of 16 are
// the picture's, at 4:2:0): the cut MCUs that hold clipped and unclipped samples are
// refined too. Left as the pixels give them, 20 of their 292 blocks are the file's.
TEST(JpegHistoryTest, CellsFromClippedPixelsReachTheCutMcus) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster bright = crop(brightened(8, 5), 11, 12);
  ASSERT_EQ(bright.width % 16, 13);
  ASSERT_EQ(bright.height % 16, 4);
  const std::vector<unsigned char> file = encodeJpeg(bright, 90, true);
  const JpegCells own = *readJpegCells(file);
  const Raster decoded = decodeJpeg(file);
  const auto cells = cellsFromPixels(90, 2, true, 0, 0, false, decoded.narrow.data(), decoded.width, decoded.height);
  ASSERT_TRUE(cells.has_value());
  constexpr int kMcu = 16;
  const int mcusWide = (decoded.width + kMcu - 1) / kMcu, mcusHigh = (decoded.height + kMcu - 1) / kMcu;
  int same = 0, all = 0;
  for (int my = 0; my < mcusHigh; ++my)
    for (int mx = 0; mx < mcusWide; ++mx) {
      if (mx < mcusWide - 1 && my < mcusHigh - 1) continue;
      const int x1 = std::min((mx + 1) * kMcu, decoded.width), y1 = std::min((my + 1) * kMcu, decoded.height);
      int clipped = 0;
      for (int y = my * kMcu; y < y1; ++y)
        for (int x = 3 * mx * kMcu; x < 3 * x1; ++x) {
          const std::uint8_t v = decoded.narrow[static_cast<std::size_t>(y) * 3 * decoded.width + x];
          clipped += v == 0 || v == 255;
        }
      if (clipped == 0 || clipped == 3 * (x1 - mx * kMcu) * (y1 - my * kMcu)) continue;
      // Every block of every component in the MCU, as far as the edges leave them.
      for (int c = 0; c < 3; ++c) {
        const JpegCells::Component& k = own.components[c];
        const int across = kMcu / (8 * k.xShrink), down = kMcu / (8 * k.yShrink);
        for (int by = my * down; by < std::min((my + 1) * down, k.blocksHigh); ++by)
          for (int bx = mx * across; bx < std::min((mx + 1) * across, k.blocksWide); ++bx) {
            same += std::equal(k.block(bx, by), k.block(bx, by) + 64, cells->components[c].block(bx, by));
            ++all;
          }
      }
    }
  ASSERT_GT(all, 200);
  EXPECT_GT(static_cast<double>(same) / all, 0.2);
}

// Saved again at a high quality, the clipped samples of a decode lie a few levels off the
// ends. The history says so, and the cells then count samples that close as clipped: the
// re-save kept within them comes nearer the picture first saved.
TEST(JpegHistoryTest, CellsFromAResaveOfClippedPixelsBringItNearerTheFirstSave) {
  QV_NEEDS_PHOTO("coffee.png");
  const Raster bright = brightened(3, 1);
  for (const int quality : {30, 50}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    const Raster resaved = decodeJpeg(encodeJpeg(decodeJpeg(encodeJpeg(bright, quality, true)), 95, true));
    const JpegHistory h = readJpegHistory(pixelsOf(resaved));
    ASSERT_TRUE(h.clippingMoved);
    ASSERT_EQ(h.mcuX, 0);
    ASSERT_EQ(h.mcuY, 0);
    // The re-save projected onto the cells: its distance from the picture first saved.
    const auto error = [&](float margin) {
      const auto cells =
          cellsFromPixels(quality, 2, true, 0, 0, false, resaved.narrow.data(), resaved.width, resaved.height, margin);
      std::vector<std::uint8_t> rgb(resaved.narrow.begin(), resaved.narrow.end());
      projectOntoCells(*cells, rgb.data());
      double sum = 0;
      for (std::size_t i = 0; i < rgb.size(); ++i) sum += std::pow(rgb[i] - bright.narrow[i], 2.0);
      return sum / static_cast<double>(rgb.size());
    };
    const double exact = error(0.f), moved = error(kMovedClipLevels);
    EXPECT_LT(moved, exact);
  }
}

// White at quality 50 lies exactly half way between two steps of the luma DC, and the
// encoder rounds it up; cells rounded down would hold the white a level or two grey.
TEST(JpegHistoryTest, CellsFromPixelsRoundWhiteAsTheEncoder) {
  Raster r;
  r.width = 64;
  r.height = 64;
  r.channels = 3;
  r.allocate();
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      for (int c = 0; c < 3; ++c) {  // white on the left, grey texture on the right
        r.narrow[(static_cast<std::size_t>(y) * r.width + x) * 3 + c] =
            static_cast<std::uint8_t>(x < 32 ? 255 : 40 + (3 * x + 7 * y) % 150);
      }
  const std::vector<unsigned char> file = encodeJpeg(r, 50, true);
  const JpegCells own = *readJpegCells(file);
  const Raster decoded = decodeJpeg(file);
  const auto cells = cellsFromPixels(50, 2, true, 0, 0, false, decoded.narrow.data(), r.width, r.height);
  ASSERT_TRUE(cells.has_value());
  for (int by = 0; by < 8; ++by)
    for (int bx = 0; bx < 4; ++bx) {
      EXPECT_EQ(cells->components[0].block(bx, by)[0], own.components[0].block(bx, by)[0]) << bx << "," << by;
    }
}

}  // namespace
}  // namespace qvcli
