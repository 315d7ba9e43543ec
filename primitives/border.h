// Copy of an image into a larger one with a replicated border.
#pragma once

#include "primitives/plane.h"

namespace qv::prim {

// Views count pixels of pixelBytes bytes. Places the pixels of src at column `left`, row `top` of dst and
// fills the rest of dst by repeating the nearest src pixel: columns to the left and right
// repeat the first and last column, rows above and below the first and last row.
int copyReplicateBorder(const PlaneView<const unsigned char>& src, const PlaneView<unsigned char>& dst, int top,
                        int left, int pixelBytes);

}  // namespace qv::prim
