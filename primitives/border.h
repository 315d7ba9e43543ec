// Copy of an image into a larger one with a replicated border.
#pragma once

#include "primitives/size.h"

namespace qv::prim {

// Places the pixels (of pixelBytes bytes) of src at column `left`, row `top` of dst and
// fills the rest of dst by repeating the nearest src pixel: columns to the left and right
// repeat the first and last column, rows above and below the first and last row.
int copyReplicateBorder(const unsigned char* src, int srcStep, Size srcSize, unsigned char* dst, int dstStep,
                        Size dstSize, int top, int left, int pixelBytes);

}  // namespace qv::prim
