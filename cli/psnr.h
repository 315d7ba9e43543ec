// PSNR of two 8-bit rasters of one size, in dB.
#pragma once

#include <cmath>

#include "cli/raster.h"

namespace qvcli {

inline double psnr(const Raster& a, const Raster& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.narrow.size(); ++i) {
    const double d = static_cast<double>(a.narrow[i]) - b.narrow[i];
    sum += d * d;
  }
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.narrow.size()) / sum);
}

}  // namespace qvcli
