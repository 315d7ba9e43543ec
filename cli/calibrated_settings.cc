// The calibration table and the reading of it.
#include "cli/calibrated_settings.h"

#include <algorithm>
#include <iterator>

namespace qvcli {
namespace {

// Each QV_CALIBRATED line of the table becomes one aggregate initialiser, matched to
// CalibratedSettings by position alone: a field added or moved there must move in the macro too,
// or values land in the wrong members. The rows may come in any order, as the lookup scans them
// all.
const CalibratedSettings kTable[] = {
#define QV_CALIBRATED(q, sub, deblock, deblockCells, strength, luma, lumaScale, guide, colour, colourScale, sharpen, \
                      adaptive, radius, colourRadius, colourThreshold, full, cells)                                  \
  {q,       sub,      deblock, deblockCells, strength,        luma, lumaScale, guide, colour, colourScale,           \
   sharpen, adaptive, radius,  colourRadius, colourThreshold, full, cells},
#include "cli/calibration_table.inc"
#undef QV_CALIBRATED
};

float mix(float a, float b, float f) { return a + (b - a) * f; }

}  // namespace

CalibratedSettings calibratedFor(int quality, bool subsampled) {
  const int sub = subsampled ? 1 : 0;
  const CalibratedSettings* below = nullptr;
  const CalibratedSettings* above = nullptr;
  for (const CalibratedSettings& row : kTable) {
    if (row.subsampled != sub) continue;
    if (row.quality <= quality && (!below || row.quality > below->quality)) below = &row;
    if (row.quality >= quality && (!above || row.quality < above->quality)) above = &row;
  }
  if (quality >= kLosslessQuality || (!below && !above)) {
    CalibratedSettings none;
    none.quality = quality;
    none.subsampled = sub;
    return none;
  }
  if (!below) return *above;
  if (!above) return *below;
  if (below == above) return *below;
  const float f = static_cast<float>(quality - below->quality) / static_cast<float>(above->quality - below->quality);
  CalibratedSettings c = f < 0.5f ? *below : *above;
  c.quality = quality;
  // Deblocking at any strength costs a picture something its cells must win back (at
  // 4:4:4, quality 55, about 1 dB before them), which small strengths do not repay: mixed
  // towards a row where it is off, they cost photographs up to 0.17 dB. Between such a
  // row and one where it is on, it stays off.
  const bool bothOn = below->deblockStrength > 0.f && above->deblockStrength > 0.f;
  c.deblockStrength = bothOn ? mix(below->deblockStrength, above->deblockStrength, f) : 0.f;
  c.deblockCells = mix(below->deblockCells, above->deblockCells, f);
  c.cells = mix(below->cells, above->cells, f);
  c.strength = mix(below->strength, above->strength, f);
  c.lumaStrength = mix(below->lumaStrength, above->lumaStrength, f);
  c.lumaNoiseScale = mix(below->lumaNoiseScale, above->lumaNoiseScale, f);
  c.guideStrength = mix(below->guideStrength, above->guideStrength, f);
  c.chromaStrength = mix(below->chromaStrength, above->chromaStrength, f);
  c.chromaNoiseScale = mix(below->chromaNoiseScale, above->chromaNoiseScale, f);
  c.sharpen = mix(below->sharpen, above->sharpen, f);
  c.adaptiveSharpen = mix(below->adaptiveSharpen, above->adaptiveSharpen, f);
  c.radius = mix(below->radius, above->radius, f);
  c.colourRadius = mix(below->colourRadius, above->colourRadius, f);
  c.colourThreshold = mix(below->colourThreshold, above->colourThreshold, f);
  return c;
}

CalibratedSettings calibratedFor(const QualityEstimate& estimate) {
  CalibratedSettings c = calibratedFor(estimate.quality, estimate.samplingCode != 0);
  // Deblocking a picture mostly clipped (objects on white) darkens its white and the
  // edges next to it: with the calibrated strength, 147 of 330 such pictures came out
  // below their input (by up to 1.5 dB, the file's cells kept or not), and none with the
  // cells alone.
  if (estimate.pixels.mostlyClipped) c.deblockStrength = 0.f;
  // Colour first saved at full resolution and subsampled by a re-save (its colour shows
  // only the file's steps, or none and lies anywhere in the earlier cells) gains from the
  // decode's own colour edges, which aligning them to the luma's smooths: of 90 such
  // re-saves at 95 of nine photographs, plain and brightened, first saved at 30 to 80,
  // the mean gain rose by 0.08 to 0.18 dB without it, and 6 below their input became 1.
  // On pictures mostly clipped the earlier colour read at a finer sampling than the
  // file's tells it as well: of 135 such pictures of the nine photographs (on white,
  // saturated, in a page, brightened 2.5 and 3.5 times), first saved at 4:4:4 at 30 to
  // 70 and re-saved at 95, 23 came out below their input with the alignment and 13
  // without it (mean gain +0.52 to +0.58 dB). Below kUnalignedClippedQuality their
  // colour's blocks are coarse and the luma's edges the better guide (on white the mean
  // gain at 10 and 15 fell by 0.06 dB without the alignment).
  const bool colourLost = estimate.colourShowsOnlyTheFile || estimate.colourOffItsCells;
  const bool mostlyClipped = estimate.pixels.mostlyClipped;
  if (mostlyClipped ? (colourLost || estimate.earlierColourFiner) && estimate.quality >= kUnalignedClippedQuality
                    : colourLost) {
    c.colourRadius = 0.f;
  }
  // Such a re-save of a picture whose clipping is in its colour (blown or saturated, not
  // only a white background) is also restored less: the table's strength, made for
  // photographs, smooths the colour the re-save left. Of the 109 such pictures of the
  // nine photographs (brightened 2.5 and 3.5 times, saturated, in a page) first saved at
  // 10 to 90 and re-saved at 95, 27 came out below their input and 14 with the strength
  // 0.2 lower (mean gain +0.25 to +0.33 dB). On white alone they lose 0.08 dB by it, and
  // at 19 and 20, where the table's strength re-encodes at the earlier quality itself,
  // 0.26 dB. That floor needs the quality read well: where fewer than a third of the steps
  // read agree with its table, as a picture never compressed can show, the reading may lie
  // below the floor (coffee, saturated, first saved at 20 and read as 26 with 0.25: -0.04
  // dB at the table's strength, -0.50 with the cut).
  if (mostlyClipped && estimate.pixels.colourClipped && estimate.earlierColourFiner &&
      estimate.quality >= kLessRestoredClippedQuality && estimate.confidence >= kLessRestoredClippedConfidence) {
    c.strength = std::max(0.f, c.strength - kClippedResaveStrengthCut);
  }
  // A re-save whose earlier history fits its table poorly (fewer than kWeakResaveConfidence
  // of the steps read agree with it) is nearly always colour first saved at full
  // resolution that the re-save subsampled: its colour's steps fit no table (of 147 such
  // re-saves at 95 of 25 photographs first saved at 10 to 90, 39 read below it; of 148
  // first saved at 4:2:0, 2). The table's colour denoising smooths colour the re-save
  // smoothed already: on 12 photographs the calibration never saw, first saved at 4:4:4
  // at 20, 30 and 50, the mean gain of such re-saves rose by 0.04 to 0.10 dB without it
  // (by up to 0.50), and the two that came out below their input at 30 and 50 (by up to
  // 0.26 dB) gain +0.13 to +0.25; at 70 and 90 the gains move by -0.05 to +0.14.
  if (estimate.resaved && estimate.confidence < kWeakResaveConfidence) c.chromaStrength = 0.f;
  return c;
}

// The deblock settings and cells have no place in the result, so a caller takes them from c
// itself.
EnhanceSettings calibratedEnhance(const CalibratedSettings& c, int fileSampling) {
  EnhanceSettings e;
  e.strength = c.strength;
  e.sampling = c.fullChroma ? 0 : fileSampling;
  e.lumaStrength = c.lumaStrength;
  e.lumaNoiseScale = c.lumaNoiseScale;
  e.guideStrength = c.guideStrength;
  e.cbStrength = e.crStrength = c.chromaStrength;
  e.chromaNoiseScale = c.chromaNoiseScale;
  e.sharpen = c.sharpen;
  e.adaptiveSharpen = c.adaptiveSharpen;
  e.radius = c.radius;
  e.colourRadius = c.colourRadius;
  e.colourThreshold = c.colourThreshold;
  return e;
}

}  // namespace qvcli
