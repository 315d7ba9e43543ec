// Which quantisation cells a restored image is kept within: a JPEG file's own when they
// describe its pixels and the file is not a re-save of a lower quality; otherwise, for
// pixels that show JPEG compression, the cells their estimated history gives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"

namespace qvcli {

struct CellsChoice {
  std::optional<JpegCells> cells;
  std::string why;  // for a person: which cells, or why none
};

// `file` is the JPEG file the pixels were decoded from, or null; `rgb` the plain decode
// (interleaved 8-bit RGB, width x height); `grey` when the picture has no colour.
CellsChoice chooseCells(const std::vector<unsigned char>* file, const QualityEstimate& estimate,
                        const std::uint8_t* rgb, int width, int height, bool grey);

}  // namespace qvcli
