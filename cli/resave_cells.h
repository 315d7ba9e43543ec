// The cells of a JPEG file re-saved with its colour subsampled, a little above its earlier
// quality or where the colour shows only the file's steps: the luma's cells are the
// earlier history's, read from the pixels, and the colour's are the file's own. The
// re-save did most of the colour's damage (an earlier 4:4:4 colour is lost to its
// subsampling, and the colour cells the pixels show would then be wrong), which the
// file's cells tell exactly; the luma's earlier cells tell far more than the re-save's
// narrow ones.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/jpeg_cells.h"

namespace qvcli {

// `earlier`: cellsFromPixels of the earlier history, on the file's own block grid (from
// the image's first pixel); `file`: the file's own cells; `rgb`: the file's decode
// (interleaved 8-bit RGB). In luma blocks with samples within kMovedClipLevels of 0 or
// 255 the file's luma cells are kept too: there the first decode clipped, and the
// re-save moved what it clipped, so the pixels do not show the earlier cells. None when
// the two do not cover the same blocks.
std::optional<JpegCells> resaveCells(const JpegCells& earlier, const JpegCells& file, const std::uint8_t* rgb);

}  // namespace qvcli
