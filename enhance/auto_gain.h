// Automatic gains for 8-bit images: the measurements and gains of the auto-level exports.
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv {

// An 8-bit plane or interleaved RGB image (its width in pixels) the auto-level functions
// work on in place.
using Image8 = prim::PlaneView<std::uint8_t>;

// Brightens an interleaved RGB image so that its largest channel mean approaches
// `target`, by a gain in eighths of at most 31.25; never darkens.
void autoLevelGain(const Image8& image, double target);
// Stretches a colour-difference plane about 128 by a gain in eighths (at most 15) chosen
// from its mean excursions above and below 128.
void stretchChroma(const Image8& plane, int level);
// As stretchChroma for Cb and Cr together, measured by their excursions above 128.
void stretchChromaPair(const Image8& cb, const Image8& cr, int level);

}  // namespace qv
