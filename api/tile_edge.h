// Runs a configured edge enhancer on copies of a tile's three planes and copies back
// only the interior, so that the outer three rows and columns keep their values.
#pragma once

#include "enhance/enh_edge.h"
#include "image/img.h"

namespace qv {

void edgeEnhanceTile(GIMG<float>* const planes[3], EnhEdge& edge);

}  // namespace qv
