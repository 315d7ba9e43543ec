// The working colour space of the pipelines: luminance Y / 1.402 and two scaled colour
// differences, with offsets that make them positive or centred on 0.
#pragma once

#include "image/img.h"

namespace qv {

// Where the colour differences lie: offset to be positive, or centred on 0.
enum class ChromaOffset { kPositive, kCentred };

// R, G, B -> working space in place.
void rgbToWorkYCbCr(GIMG<float>* const planes[3], ChromaOffset offset);
// The inverse.
void workYCbCrToRgb(GIMG<float>* const planes[3], ChromaOffset offset);

}  // namespace qv
