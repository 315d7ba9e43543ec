// The working colour space of the pipelines: luminance Y / 1.402 and two scaled colour
// differences, with offsets that make them positive or centred on 0.
#pragma once

#include "image/img.h"

namespace qv {

// R, G, B -> working space in place; `centred` (low 8 bits) non-zero drops the offsets.
// Returns 1.
int rgbToWorkYCbCr(GIMG<float>* const planes[3], int centred);
// The inverse. Returns 1.
int workYCbCrToRgb(GIMG<float>* const planes[3], int centred);

}  // namespace qv
