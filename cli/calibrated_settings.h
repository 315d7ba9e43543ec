// The automatic settings: for each JPEG quality and chroma sampling, the settings that
// restored photographs best when tools/calibrate_settings measured them
// (cli/calibration_table.inc).
#pragma once

#include "cli/jpeg_quality.h"
#include "cli/library_host.h"

namespace qvcli {

struct CalibratedSettings {
  int quality = 0;
  int subsampled = 0;           // 1: the file's chroma is subsampled (4:2:0, 4:2:2)
  float deblockStrength = 0.f;  // qvMorvikRGB3's strength
  float deblockCells = 1.f;     // the part of each quantisation cell deblock's result is kept in
  float strength = 0.f;         // qvEnhJpegRGB's settings from here on
  float lumaStrength = 0.f;
  float lumaNoiseScale = 0.f;
  float guideStrength = 0.f;
  float chromaStrength = 0.f;  // Cb and Cr alike
  float chromaNoiseScale = 0.f;
  float sharpen = 1.f;
  float adaptiveSharpen = 1.f;
  float radius = 1.f;        // of the sharpening
  float colourRadius = 1.f;  // colour smoothing and alignment, with sharpening
  float colourThreshold = 0.02f;
  int fullChroma = 0;  // 1: recompress at 4:4:4 whatever the file's sampling
  float cells = 1.f;   // the part of each quantisation cell enhance's result is kept in
};

// Qualities at or above this are left as they are.
constexpr int kLosslessQuality = 98;

// The earlier quality from which enhance leaves the colour of a picture mostly clipped
// unaligned where a re-save subsampled it (see calibratedFor).
constexpr int kUnalignedClippedQuality = 18;

// The earlier quality from which, and by how much, enhance's strength is lowered on such
// a re-save of a picture whose colour is clipped, and the confidence its reading needs
// (see calibratedFor).
constexpr int kLessRestoredClippedQuality = 21;
constexpr float kClippedResaveStrengthCut = 0.2f;
constexpr double kLessRestoredClippedConfidence = 1.0 / 3.0;

// Below this confidence the earlier history of a re-save is restored without colour
// denoising (see calibratedFor).
constexpr double kWeakResaveConfidence = 0.6;

// The table's settings for a quality (1..100) and sampling: numbers linear between the
// table's two nearest qualities, switches from the nearer one.
CalibratedSettings calibratedFor(int quality, bool subsampled);
// The same for an estimated history's quality and sampling; without deblocking for a
// picture mostly clipped (JpegHistory::mostlyClipped), without colour alignment where a
// re-save subsampled colour first saved at full resolution, on such a re-save of a
// picture whose colour is clipped at a lower strength, and without colour denoising for a
// re-save whose earlier history fits its table poorly.
CalibratedSettings calibratedFor(const QualityEstimate& estimate);

// The enhance settings the calibration chose, with the recompression's sampling code
// for a file whose own chroma sampling has code `fileSampling`.
EnhanceSettings calibratedEnhance(const CalibratedSettings& c, int fileSampling);

}  // namespace qvcli
