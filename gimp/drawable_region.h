// A rectangle of a GIMP drawable as the host code's Raster, and back: grey or RGB with
// alpha where the drawable has it, through babl's perceptual (gamma) formats. 8-bit
// gamma images are read as 8 bits; every other precision (8-bit linear, 16 and 32-bit
// integer, half and float) as 16 bits, the library's 16-bit path.
#pragma once

#include <libgimp/gimp.h>

#include "cli/raster.h"

namespace qvgimp {

// 8 or 16: the sample depth a drawable's pixels are processed at.
int processingDepth(gint32 drawable);

// The format a drawable's pixels are read and written in at that depth.
const Babl* regionFormat(gint32 drawable, int depth);

// The pixels of `area` of the drawable.
qvcli::Raster readRegion(gint32 drawable, const GeglRectangle& area, int depth);

// Writes the raster into `area` of the drawable's shadow buffer (merged by the caller).
void writeShadow(gint32 drawable, const GeglRectangle& area, const qvcli::Raster& raster);

}  // namespace qvgimp
