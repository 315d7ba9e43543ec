// Comparisons of float planes into 8-bit masks (255 true, 0 false) and masked copies.
// The views of one call have the same size.
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv::prim {

// mask = 255 where a < b, else 0.
int compareLess(const PlaneView<const float>& a, const PlaneView<const float>& b, const PlaneView<std::uint8_t>& mask);
// mask = 255 where a < c, else 0.
int compareLessC(const PlaneView<const float>& a, float c, const PlaneView<std::uint8_t>& mask);
// dst = src where mask != 0; dst unchanged elsewhere.
int copyMasked(const PlaneView<const float>& src, const PlaneView<const std::uint8_t>& mask,
               const PlaneView<float>& dst);

}  // namespace qv::prim
