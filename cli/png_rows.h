// The rows of a plain PNG read without libpng: its IDAT data inflated by libdeflate in one
// go and the rows' filters undone here, a pixel at a time in vector lanes. libpng inflates
// with zlib and undoes the filters a byte at a time, which for a 12-megapixel photograph
// took longer than restoring it.
#pragma once

#include <vector>

#include "cli/raster.h"

namespace qvcli {

// The samples of `image` (its width, height, channels and depth set from the header of
// `file`, a PNG neither interlaced nor with a palette or tRNS, of 8 or 16 bits) read from
// `file`'s rows: 16-bit samples in machine order. Only where the file reads whole without
// a doubt: its IDATs consecutive with sound CRCs, their stream ending exactly after the
// rows, every row's filter one of PNG's, and after the IDATs nothing but IEND and
// ancillary chunks other than iTXt (text after the pixels, which libpng reads). False
// otherwise, the samples then of any size and content: libpng reads such a file as it
// did, and says what is wrong with it.
bool readPngRows(const std::vector<unsigned char>& file, Raster* image);

}  // namespace qvcli
