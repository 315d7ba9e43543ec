// The strips of a TIFF image read on all threads: each deflated strip inflated by
// libdeflate, its horizontal predictor undone, or an uncompressed strip copied. libtiff
// reads the strips one after another with zlib, which for a 12-megapixel 16-bit TIFF takes
// as long as restoring it.
#pragma once

#include <tiffio.h>

#include <vector>

#include "cli/raster.h"

namespace qvcli {

// The samples of `image` (sized, its width, height, channels and depth those of the
// directory `tif` reads, contiguous samples in strips) from `file`'s strips, 16-bit ones in
// machine order. Only strips deflated or uncompressed, with no predictor or the horizontal
// one, bits in the usual order, each lying within the file and decoding to exactly its
// rows. False otherwise, the samples then of any content: libtiff reads such a file as it
// did, and says what is wrong with it.
bool readTiffStrips(TIFF* tif, const std::vector<unsigned char>& file, Raster* image);

}  // namespace qvcli
