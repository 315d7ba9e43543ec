// Quality estimation, and the strengths of the calibration table.
#include "cli/jpeg_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "cli/calibrated_settings.h"
#include "cli/jpeg_cells.h"
#include "primitives/jpeg_base_tables.h"

namespace qvcli {

int standardStep(unsigned base, int quality) { return static_cast<int>(qv::prim::jpegScaledStep(base, quality)); }

int standardStep(int table, int k, int quality) { return standardStep(qv::prim::kJpegBaseTables[table][k], quality); }

QualityEstimate estimateQuality(const JpegFacts& facts) {
  QualityEstimate e;
  if (facts.components == 1) {
    e.sampling = "grey";
  } else if (facts.hSampling == 1 && facts.vSampling == 1) {
    e.sampling = "4:4:4";
  } else if (facts.hSampling == 2 && facts.vSampling == 1) {
    e.sampling = "4:2:2";
    e.samplingCode = 1;
  } else if (facts.hSampling == 2 && facts.vSampling == 2) {
    e.sampling = "4:2:0";
    e.samplingCode = 2;
  } else {
    e.sampling = "other";
    e.samplingCode = 2;
  }
  double bestError = -1;
  for (int q = 1; q <= 100; ++q) {
    double error = 0;
    for (int t = 0; t < 2; ++t) {
      if (!facts.haveTables[t]) continue;
      for (int k = 0; k < 64; ++k) {
        const double d = static_cast<double>(facts.tables[t][k]) - standardStep(qv::prim::kJpegBaseTables[t][k], q);
        error += d * d;
      }
    }
    if (bestError < 0 || error < bestError) {
      bestError = error;
      e.quality = q;
    }
  }
  double relative = 0;
  int n = 0;
  for (int t = 0; t < 2; ++t) {
    if (!facts.haveTables[t]) continue;
    for (int k = 0; k < 64; ++k, ++n) {
      const double p = standardStep(qv::prim::kJpegBaseTables[t][k], e.quality);
      relative += std::pow((facts.tables[t][k] - p) / p, 2);
    }
  }
  e.confidence = n ? std::max(0.0, 1.0 - std::sqrt(relative / n)) : 0.0;
  return e;
}

PixelView pixelsOf(const Raster& image) {
  PixelView v;
  v.wide = image.depth == 16;
  v.data = v.wide ? static_cast<const void*>(image.wide.data()) : static_cast<const void*>(image.narrow.data());
  v.width = image.width;
  v.height = image.height;
  v.channels = image.channels;
  v.rowSamples = static_cast<std::ptrdiff_t>(image.width) * image.channels;
  v.toEight = v.wide ? 1.f / 257.f : 1.f;
  return v;
}

namespace {

// Whether the pixels show steps well above the file's own: at least three of the luma
// steps read, and three in five of them, are 1.5 times the table's or more.
bool showsEarlierSteps(const JpegFacts& facts, const JpegHistory& h) {
  if (!h.compressed || !facts.haveTables[0]) return false;
  int read = 0, larger = 0;
  for (int k = 0; k < 64; ++k) {
    if (h.steps[0][k] <= 0) continue;
    ++read;
    larger += 2 * h.steps[0][k] >= 3 * static_cast<int>(facts.tables[0][k]);
  }
  return larger >= 3 && 5 * larger >= 3 * read;
}

// The lowest earlier quality whose colour, where only the file's own steps show in it,
// is taken as lost to the re-save (fileColourCells). From there up the calibration leaves
// deblock off for subsampled colour, as such an earlier history's reads, and the file's
// own cells fit the pixels better than the earlier history's read at the wrong sampling;
// enhance keeps the file's colour cells from kFileColourEnhanceQuality up.
constexpr int kLostColourQuality = 35;

// Whether the colour the pixels show carries the file's quantisation alone: at least
// `least` chroma steps read, nine in ten of them the file's own. An earlier save's colour
// at full resolution, subsampled by the re-save, leaves no steps of its own on the
// re-save's grid.
bool colourShowsOnlyTheFile(const JpegFacts& facts, const JpegHistory& h, int least) {
  if (!facts.haveTables[1]) return false;
  int read = 0, file = 0;
  for (int k = 0; k < 64; ++k) {
    if (h.steps[1][k] <= 0) continue;
    ++read;
    const int T = facts.tables[1][k];
    file += std::abs(h.steps[1][k] - T) <= std::max(1, T / 8);
  }
  return read >= least && 10 * file >= 9 * read;
}

}  // namespace

QualityEstimate estimateQuality(const JpegFacts& facts, const PixelView& pixels) {
  // A file's tables hold unless its luma shows earlier steps; with the file at hand its
  // own cells are kept, and the colour the pixels show is needed only then. (Tables
  // without their file, as an editor keeps them, leave the cells to the pixels' history.)
  const auto colourIf = [&](const JpegHistory& luma) { return showsEarlierSteps(facts, luma); };
  PixelView alone = pixels;
  alone.centredQuality = !facts.present;
  JpegHistory h = facts.present && facts.file ? readJpegHistory(pixels, colourIf) : readJpegHistory(alone);
  QualityEstimate e;
  if (facts.present) {
    e = estimateQuality(facts);
    e.tableQuality = e.quality;
    e.pixels = h;
    if (!showsEarlierSteps(facts, h)) return e;
    // Under a re-save that subsampled the colour, an earlier history within a few
    // qualities of the tables' leaves the colour to the file: the re-save did most of the
    // colour's damage, which its own cells tell exactly, and the colour cells the pixels
    // show can be wrong (an earlier 4:4:4 colour is lost to the subsampling). The luma is
    // restored as the earlier history, where the file's own block grid is the earlier
    // one; elsewhere (and for tables without their file) the tables hold.
    const bool close = e.samplingCode != 0 && closeToTables(h.quality, e.quality);
    if (close && (!facts.file || e.quality >= kLosslessQuality)) return e;
    // The earlier history's sampling from its steps alone: the re-save's own
    // quantisation hides the upsampling's trace in the colour pairs. (The luma steps,
    // and so whether the file is a re-save, do not depend on it.)
    PixelView steps = pixels;
    steps.pairsTell = false;
    steps.laterSave = true;
    const JpegHistory earlier = readJpegHistory(steps);
    const bool onFileGrid = earlier.mcuX == 0 && earlier.mcuY == 0;
    if (close && (!earlier.compressed || !onFileGrid)) return e;
    e.resaved = true;
    // Further below the tables, an earlier colour saved without subsampling and lost to
    // the re-save's is restored within the file's colour cells as well (its luma as the
    // earlier history), where the file's grid is the earlier one.
    const bool subsampledOnFileGrid = e.samplingCode != 0 && facts.file && onFileGrid;
    const bool colourLost =
        subsampledOnFileGrid && earlier.quality >= kLostColourQuality && colourShowsOnlyTheFile(facts, earlier, 4);
    e.fileColourCells = close || colourLost;
    // One step of the file's and none of the earlier colour's is enough to tell that the
    // earlier colour's cells, read at the re-save's sampling, would be wrong; four make
    // the file's colour cells the better ones for enhance.
    e.colourShowsOnlyTheFile = subsampledOnFileGrid && colourShowsOnlyTheFile(facts, earlier, 1);
    if (subsampledOnFileGrid && !e.colourShowsOnlyTheFile && earlier.samplingCode != 0 && !earlier.mostlyClipped &&
        !pixels.wide && pixels.channels == 3 && pixels.rowSamples == 3 * static_cast<std::ptrdiff_t>(pixels.width)) {
      const std::array<float, 2> off =
          colourOffCentres(earlier.quality, earlier.samplingCode, earlier.smoothUpsampling, earlier.mcuX, earlier.mcuY,
                           static_cast<const std::uint8_t*>(pixels.data), pixels.width, pixels.height);
      e.colourOffItsCells = colourSpreadEvenly(off[0], off[1]);
    }
    e.earlierColourFiner = subsampledOnFileGrid && earlier.compressed && earlier.samplingCode < e.samplingCode;
    h = earlier;
  }
  e.pixels = h;
  e.quality = h.quality;
  e.confidence = h.confidence;
  e.samplingCode = h.samplingCode;
  e.sampling = h.sampling;
  e.basis = h.compressed ? Basis::kPixels : Basis::kNone;
  return e;
}

QualityEstimate estimateQuality(const Raster& image) { return estimateQuality(image.jpeg, pixelsOf(image)); }

std::string describe(const QualityEstimate& e) {
  char text[256];
  if (e.basis == Basis::kNone) {
    std::snprintf(text, sizeof text, "no sign of JPEG compression (confidence %.2f)", e.confidence);
    return text;
  }
  if (e.basis == Basis::kTables) {
    std::snprintf(text, sizeof text, "JPEG quality %d (confidence %.2f), %s, from the file's tables", e.quality,
                  e.confidence, e.sampling.c_str());
    return text;
  }
  std::snprintf(text, sizeof text, "JPEG quality %d (confidence %.2f), %s, grid at %d,%d, from the pixels%s", e.quality,
                e.confidence, e.sampling.c_str(), e.pixels.gridX, e.pixels.gridY,
                e.resaved ? "; re-saved (the file's tables say quality " : "");
  std::string out = text;
  if (e.resaved) out += std::to_string(e.tableQuality) + ")";
  return out;
}

float strengthFor(const QualityEstimate& estimate, bool enhance) {
  const CalibratedSettings c = calibratedFor(estimate);
  return enhance ? c.strength : c.deblockStrength;
}

}  // namespace qvcli
