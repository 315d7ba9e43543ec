// Estimating a JPEG file's quality from its quantisation tables, and choosing the
// library's strength from it.
#pragma once

#include <string>

#include "cli/jpeg_history.h"
#include "cli/raster.h"

namespace qvcli {

// What an estimate rests on (the host library's codes).
enum class Basis {
  kNone = 0,    // no sign of JPEG compression: quality 100
  kTables = 1,  // a JPEG file's own quantisation tables
  kPixels = 2,  // the JPEG history its pixels show
};

struct QualityEstimate {
  int quality = 0;          // 1..100 on the usual scale of the standard tables
  double confidence = 0.0;  // 1 for tables that are exactly a scaled standard pair
  int samplingCode = 0;     // the library's code: 0 none, 1 2x1, 2 2x2
  std::string sampling;     // "4:4:4", "4:2:2", "4:2:0", "grey", "other" or "none"
  Basis basis = Basis::kTables;
  bool resaved = false;  // a JPEG file whose pixels show an earlier, lower quality
  // A re-save with its colour subsampled, at a quality a little above the earlier one or
  // where the colour shows only the file's steps (an earlier colour at full resolution,
  // lost to the subsampling): deblock keeps the file's own cells, and enhance (under a
  // close re-save, or from an earlier quality of kFileColourEnhanceQuality up) the earlier
  // history's luma cells with the file's own colour cells.
  bool fileColourCells = false;
  // A re-save with its colour subsampled, on the earlier history's grid, whose colour
  // shows at least one step of the file's and none of its own: the earlier colour's cells
  // read at the re-save's sampling would be wrong. Where deblock leaves such a re-save as
  // it is, from an earlier quality below kDeblockFileCellsQuality it keeps it without
  // cells, from there up within the file's own.
  bool colourShowsOnlyTheFile = false;
  // A re-save with its colour subsampled, on the earlier history's grid, whose colour
  // shows none of the file's steps alone but lies anywhere in the earlier history's
  // colour cells alike (colourSpreadEvenly): an earlier colour at full resolution, lost
  // to the subsampling, as where it shows only the file's steps.
  bool colourOffItsCells = false;
  // A re-save with its colour subsampled, on the earlier history's grid, whose earlier
  // colour was read at a finer sampling than the file's (4:4:4 or 4:2:2 under 4:2:0).
  bool earlierColourFiner = false;
  int tableQuality = 0;  // a JPEG file's tables' quality (also when re-saved)
  JpegHistory pixels;    // what the pixels show
};

// Qualities the pixels must show below the tables' for a file with subsampled colour to
// count as re-saved.
constexpr int kResaveMargin = 5;

// Whether an earlier history the pixels show lies within kResaveMargin of the tables'
// quality (a close re-save).
inline bool closeToTables(int earlierQuality, int tableQuality) {
  return earlierQuality + kResaveMargin >= tableQuality;
}

// The earlier quality from which enhance keeps the file's colour cells under a re-save
// whose colour shows only the file's steps: below it the earlier colour's cells, even
// read at the wrong sampling, fit enhance's result better.
constexpr int kFileColourEnhanceQuality = 60;

// The earlier quality from which deblock, where it leaves a re-save whose colour shows
// only the file's steps as it is, keeps it within the file's own cells: below it,
// keeping the decode within a part of those cells rounds it again where its rounding had
// brought back most of the earlier decode's levels, and costs more photographs than it
// gains.
constexpr int kDeblockFileCellsQuality = 75;

// Entry k (natural order) of the standard luma (table 0) or chroma (1) quantisation
// table, scaled for a quality of 1..100 as libjpeg scales it.
int standardStep(int table, int k, int quality);
int standardStep(unsigned base, int quality);

// Least-squares match of the file's tables against the standard tables scaled for every
// quality; the confidence falls with the relative misfit of the best match.
QualityEstimate estimateQuality(const JpegFacts& facts);

// The pixels of an image as the history reader sees them.
PixelView pixelsOf(const Raster& image);

// Tables and pixels together: a JPEG file's tables, unless its pixels show an earlier,
// lower quality (the steps they show are at least 1.5 times the tables' steps); for
// other files, the pixels.
QualityEstimate estimateQuality(const JpegFacts& facts, const PixelView& pixels);
QualityEstimate estimateQuality(const Raster& image);

// One line for a person: quality, sampling, grid, confidence, basis.
std::string describe(const QualityEstimate& e);

// Strength for qvMorvikRGB3 (deblock) or qvEnhJpegRGB (enhance) for an estimated
// quality and sampling, from the calibration table (cli/calibrated_settings.h).
float strengthFor(const QualityEstimate& estimate, bool enhance);

}  // namespace qvcli
