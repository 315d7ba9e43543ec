// Quality estimation, and the strengths of the calibration table.
#include "cli/jpeg_quality.h"

#include <algorithm>
#include <cmath>

#include "cli/calibrated_settings.h"

namespace qvcli {
namespace {

// ITU-T T.81 Annex K tables, natural order.
const unsigned kStandard[2][64] = {
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}};

double scaledEntry(unsigned base, int quality) {
  const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const long v = (static_cast<long>(base) * scale + 50) / 100;
  return static_cast<double>(std::clamp(v, 1L, 255L));
}

}  // namespace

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
        const double d = static_cast<double>(facts.tables[t][k]) - scaledEntry(kStandard[t][k], q);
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
      const double p = scaledEntry(kStandard[t][k], e.quality);
      relative += std::pow((facts.tables[t][k] - p) / p, 2);
    }
  }
  e.confidence = n ? std::max(0.0, 1.0 - std::sqrt(relative / n)) : 0.0;
  return e;
}

float strengthFor(const QualityEstimate& estimate, bool enhance) {
  const CalibratedSettings c = calibratedFor(estimate);
  return enhance ? c.strength : c.deblockStrength;
}

}  // namespace qvcli
