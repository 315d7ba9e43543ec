// Comparisons of float planes into 8-bit masks (255 true, 0 false) and masked copies.
#pragma once

#include <cstdint>

#include "primitives/size.h"

namespace qv::prim {

// mask = 255 where a < b, else 0.
int compareLess(const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask, int maskStep, Size roi);
// mask = 255 where a < c, else 0.
int compareLessC(const float* a, int aStep, float c, std::uint8_t* mask, int maskStep, Size roi);
// dst = src where mask != 0; dst unchanged elsewhere.
int copyMasked(const float* src, int srcStep, const std::uint8_t* mask, int maskStep, float* dst, int dstStep,
               Size roi);

}  // namespace qv::prim
