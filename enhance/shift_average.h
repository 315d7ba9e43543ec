// Shift averaging with the block arithmetic of the round trip. Everything that does not
// depend on the shift is done once per tile: the colour conversion and downsampling of
// the tile (one plane per phase of the sampling groups), the replicated edges. Each shift
// then only codes the blocks under the tile's window and adds the decoded window, turned
// back into R, G, B, into per-thread integer sums.
#pragma once

#include <cstdint>

#include "enhance/morvik_rgb.h"
#include "image/img.h"
#include "primitives/jpeg_codec.h"
#include "primitives/plane.h"

namespace qv {

// Adds the R, G, B of every copy's window into sums (3 per pixel: 3w x h for the w x h of
// `source`) and returns the number of copies. Gives exactly what the shift loop with
// MorvikRGB::jpegRoundTrip gives.
int shiftAverageBlocks(const IMG3<unsigned char>& source, prim::JpegSampling sampling, CodedColour colour, int quality,
                       int shiftStep, const prim::PlaneView<std::uint32_t>& sums);

}  // namespace qv
