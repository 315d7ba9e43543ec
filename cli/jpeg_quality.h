// Estimating a JPEG file's quality from its quantisation tables, and choosing the
// library's strength from it.
#pragma once

#include <string>

#include "cli/raster.h"

namespace qvcli {

struct QualityEstimate {
  int quality = 0;          // 1..100 on the usual scale of the standard tables
  double confidence = 0.0;  // 1 for tables that are exactly a scaled standard pair
  int samplingCode = 0;     // the library's code: 0 none, 1 2x1, 2 2x2
  std::string sampling;     // "4:4:4", "4:2:2", "4:2:0", "grey" or "other"
};

// Least-squares match of the file's tables against the standard tables scaled for every
// quality; the confidence falls with the relative misfit of the best match.
QualityEstimate estimateQuality(const JpegFacts& facts);

// Strength for qvMorvikRGB3 (deblock) or qvEnhJpegRGB (enhance) for an estimated
// quality and sampling, from the calibration table (cli/calibrated_settings.h).
float strengthFor(const QualityEstimate& estimate, bool enhance);

}  // namespace qvcli
