// The calibration table as the automatic settings read it.
#include "cli/calibrated_settings.h"

#include <gtest/gtest.h>

namespace qvcli {
namespace {

TEST(CalibratedSettings, TableCoversQualitiesTenToNinetyFiveForBothSamplings) {
  for (bool sub : {false, true}) {
    SCOPED_TRACE(sub);
    for (int q : {10, 20, 30, 40, 50, 60, 70, 80, 90, 95}) {
      const CalibratedSettings c = calibratedFor(q, sub);
      EXPECT_EQ(q, c.quality);
      EXPECT_EQ(sub ? 1 : 0, c.subsampled);
      EXPECT_GE(c.strength, 0.f);
      EXPECT_LE(c.strength, 1.f);
      EXPECT_GE(c.deblockStrength, 0.f);
      EXPECT_LE(c.deblockStrength, 1.f);
      // Sharpening is neutral at 1, not at 0, so 1 is its lower bound.
      EXPECT_GE(c.sharpen, 1.f);
    }
    // Gentler as the quality rises.
    EXPECT_GE(calibratedFor(10, sub).strength, calibratedFor(95, sub).strength);
  }
}

TEST(CalibratedSettings, NumbersAreLinearBetweenRowsAndTheEndsHold) {
  const CalibratedSettings a = calibratedFor(30, true), b = calibratedFor(40, true), mid = calibratedFor(33, true);
  EXPECT_FLOAT_EQ(a.strength + (b.strength - a.strength) * 0.3f, mid.strength);
  EXPECT_FLOAT_EQ(a.chromaStrength + (b.chromaStrength - a.chromaStrength) * 0.3f, mid.chromaStrength);
  EXPECT_EQ(a.fullChroma, mid.fullChroma);  // switches from the nearer row
  EXPECT_EQ(33, mid.quality);
  // Deblocking is mixed between rows where it is on, and stays off next to a row where it
  // is off.
  const CalibratedSettings ten420 = calibratedFor(10, true), twenty420 = calibratedFor(20, true);
  ASSERT_GT(twenty420.deblockStrength, 0.f);
  EXPECT_FLOAT_EQ(ten420.deblockStrength + (twenty420.deblockStrength - ten420.deblockStrength) * 0.5f,
                  calibratedFor(15, true).deblockStrength);
  ASSERT_GT(a.deblockStrength, 0.f);
  ASSERT_EQ(b.deblockStrength, 0.f);
  for (int q : {31, 35, 39}) EXPECT_EQ(0.f, calibratedFor(q, true).deblockStrength) << q;
  EXPECT_FLOAT_EQ(a.deblockCells + (b.deblockCells - a.deblockCells) * 0.3f, mid.deblockCells);

  const CalibratedSettings low = calibratedFor(3, false), ten = calibratedFor(10, false);
  EXPECT_EQ(ten.strength, low.strength);
  EXPECT_EQ(ten.lumaStrength, low.lumaStrength);
  EXPECT_EQ(calibratedFor(95, false).strength, calibratedFor(97, false).strength);

  // A near-lossless file is left as it is.
  const CalibratedSettings none = calibratedFor(kLosslessQuality, true);
  EXPECT_EQ(0.f, none.strength);
  EXPECT_EQ(0.f, none.deblockStrength);
  EXPECT_EQ(0.f, none.lumaStrength);
  EXPECT_EQ(0.f, none.guideStrength);
  EXPECT_EQ(1.f, none.sharpen);
}

TEST(CalibratedSettings, EnhanceSettingsTakeTheFileSamplingUnlessFullChroma) {
  CalibratedSettings c = calibratedFor(50, true);
  // Set by hand, so the test does not hang on what the table holds for quality 50.
  c.fullChroma = 0;
  EXPECT_EQ(2, calibratedEnhance(c, 2).sampling);
  c.fullChroma = 1;
  // Full chroma overrides the sampling passed in: 2 becomes 0.
  EXPECT_EQ(0, calibratedEnhance(c, 2).sampling);
  const EnhanceSettings e = calibratedEnhance(c, 1);
  // The table has a single chroma strength, which serves both Cb and Cr.
  EXPECT_EQ(c.chromaStrength, e.cbStrength);
  EXPECT_EQ(c.chromaStrength, e.crStrength);
  // Saturation and grain stay at their neutral values here, 1 and 0.
  EXPECT_EQ(1.f, e.saturation);
  EXPECT_EQ(0.f, e.grain);
}

// A re-save whose colour shows only the file's steps, or lies anywhere in the earlier
// colour cells (colour first saved at full resolution), is not aligned to the luma's
// edges; nor, where the picture is mostly clipped, one whose earlier colour was read at a
// finer sampling than the file's, from kUnalignedClippedQuality up.
TEST(CalibratedSettings, ColourLostToAResaveIsNotAligned) {
  QualityEstimate e;
  e.samplingCode = 2;
  e.basis = Basis::kPixels;
  e.resaved = true;
  constexpr int q = kUnalignedClippedQuality;
  struct Case {
    bool showsOnlyTheFile, offItsCells, finer, mostlyClipped;
    int quality;
    bool aligned;
  };
  for (const Case c : {Case{true, false, false, false, 50, false}, Case{false, true, false, false, 50, false},
                       Case{true, false, false, true, 50, false}, Case{false, false, true, true, 50, false},
                       Case{false, false, true, false, 50, true}, Case{false, false, false, true, 50, true},
                       // Coarse colour blocks of a picture mostly clipped stay aligned.
                       Case{false, false, true, true, q, false}, Case{false, false, true, true, q - 1, true},
                       Case{true, false, false, true, q - 1, true}, Case{true, false, false, false, q - 1, false}}) {
    e.colourShowsOnlyTheFile = c.showsOnlyTheFile;
    e.colourOffItsCells = c.offItsCells;
    e.earlierColourFiner = c.finer;
    e.pixels.mostlyClipped = c.mostlyClipped;
    e.quality = c.quality;
    const CalibratedSettings table = calibratedFor(c.quality, true), s = calibratedFor(e);
    ASSERT_GT(table.colourRadius, 0.f);
    EXPECT_EQ(s.colourRadius, c.aligned ? table.colourRadius : 0.f)
        << c.showsOnlyTheFile << c.offItsCells << c.finer << c.mostlyClipped << " at " << c.quality;
    EXPECT_EQ(s.strength, table.strength);
  }
}

// Such a re-save of a picture mostly clipped in its colour is restored 0.2 less, from
// kLessRestoredClippedQuality up where its reading is confident enough; on a white
// background, or first saved subsampled, at the table's strength.
TEST(CalibratedSettings, ColourClippedResaveIsRestoredLess) {
  QualityEstimate e;
  e.samplingCode = 0;
  e.basis = Basis::kPixels;
  e.resaved = true;
  constexpr int q = kLessRestoredClippedQuality;
  ASSERT_FLOAT_EQ(calibratedFor(95, false).strength, 0.1f);  // for the row "never below 0"
  constexpr double sure = 1.0, unsure = 0.25;
  struct Case {
    bool mostlyClipped, colourClipped, finer;
    int quality;
    double confidence;
    float cut;
  };
  for (const Case c :
       {Case{true, true, true, 50, sure, kClippedResaveStrengthCut}, Case{true, false, true, 50, sure, 0.f},
        Case{false, true, true, 50, sure, 0.f}, Case{true, true, false, 50, sure, 0.f},
        Case{true, true, true, q, sure, kClippedResaveStrengthCut}, Case{true, true, true, q - 1, sure, 0.f},
        Case{true, true, true, 50, kLessRestoredClippedConfidence, kClippedResaveStrengthCut},
        Case{true, true, true, 50, unsure, 0.f},
        // Never below 0.
        Case{true, true, true, 95, sure, 0.1f}}) {
    e.pixels.mostlyClipped = c.mostlyClipped;
    e.pixels.colourClipped = c.colourClipped;
    e.earlierColourFiner = c.finer;
    e.quality = c.quality;
    e.confidence = c.confidence;
    const float table = calibratedFor(c.quality, false).strength;
    EXPECT_FLOAT_EQ(calibratedFor(e).strength, table - c.cut)
        << c.mostlyClipped << c.colourClipped << c.finer << " at " << c.quality << ", " << c.confidence;
  }
}

// A re-save whose earlier history fits its table poorly (the colour first saved at full
// resolution and subsampled by the re-save) is restored without colour denoising; one
// read well, a file's own tables, and pixels without a re-save keep the table's.
TEST(CalibratedSettings, ResaveReadWithLittleConfidenceKeepsItsColourUndenoised) {
  struct Case {
    bool resaved;
    Basis basis;
    double confidence;
    bool denoised;
  };
  for (const Case c : {Case{true, Basis::kPixels, 0.4, false}, Case{true, Basis::kPixels, 0.59, false},
                       Case{true, Basis::kPixels, kWeakResaveConfidence, true}, Case{true, Basis::kPixels, 1.0, true},
                       Case{false, Basis::kPixels, 0.4, true}, Case{false, Basis::kTables, 0.4, true}}) {
    for (const int quality : {20, 50, 90}) {
      QualityEstimate e;
      e.samplingCode = 2;
      e.basis = c.basis;
      e.resaved = c.resaved;
      e.quality = quality;
      e.confidence = c.confidence;
      const CalibratedSettings table = calibratedFor(quality, true), s = calibratedFor(e);
      ASSERT_GT(table.chromaStrength, 0.f);
      EXPECT_FLOAT_EQ(s.chromaStrength, c.denoised ? table.chromaStrength : 0.f)
          << c.resaved << " at " << quality << ", " << c.confidence;
      EXPECT_FLOAT_EQ(s.strength, table.strength);
    }
  }
}

}  // namespace
}  // namespace qvcli
