// Cells mixed from the earlier history's luma and a re-saved file's own colour.
#include "cli/resave_cells.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "cli/jpeg_history.h"
#include "cli/large_buffer.h"

namespace qvcli {
namespace {

// Whether the 8 x 8 block at (bx, by) of the picture has a sample that near an end.
bool nearAnEnd(const std::uint8_t* rgb, int width, int height, int bx, int by) {
  const int x0 = 8 * bx, x1 = std::min(x0 + 8, width), y0 = 8 * by, y1 = std::min(y0 + 8, height);
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = rgb + (static_cast<std::ptrdiff_t>(y) * width + x0) * 3;
    for (int i = 0; i < 3 * (x1 - x0); ++i) {
      if (row[i] <= kMovedClipLevels || row[i] >= 255 - kMovedClipLevels) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<JpegCells> resaveCells(const JpegCells& earlier, const JpegCells& file, const std::uint8_t* rgb) {
  const JpegCells::Component& luma = earlier.components[0];
  const JpegCells::Component& own = file.components[0];
  if (earlier.count != 3 || file.count != 3 || earlier.left != 0 || earlier.top != 0 || file.left != 0 ||
      file.top != 0 || earlier.width != file.width || earlier.height != file.height ||
      luma.blocksWide != own.blocksWide || luma.blocksHigh != own.blocksHigh || !own.hasOtherStep.empty()) {
    return std::nullopt;
  }
  JpegCells mixed = file;
  JpegCells::Component& k = mixed.components[0];
  k = luma;
  std::copy(own.step, own.step + 64, k.otherStep);
  const std::size_t blocks = static_cast<std::size_t>(k.blocksWide) * k.blocksHigh;
  k.hasOtherStep.assign(blocks, 0);
  const auto coefficients = std::make_shared<LargeVector<std::int16_t>>(64 * blocks);
#pragma omp parallel for schedule(static)
  for (int by = 0; by < k.blocksHigh; ++by) {
    std::int16_t* row = coefficients->data() + static_cast<std::size_t>(by) * k.blocksWide * 64;
    for (int bx = 0; bx < k.blocksWide; ++bx) {
      const bool keepOwn = nearAnEnd(rgb, file.width, file.height, bx, by);
      k.hasOtherStep[static_cast<std::size_t>(by) * k.blocksWide + bx] = keepOwn;
      const std::int16_t* from = keepOwn ? own.block(bx, by) : luma.block(bx, by);
      std::copy(from, from + 64, row + 64 * bx);
    }
  }
  for (int by = 0; by < k.blocksHigh; ++by) {
    k.blockRows[static_cast<std::size_t>(by)] = coefficients->data() + static_cast<std::size_t>(by) * k.blocksWide * 64;
  }
  // The colour's blocks point into the file's storage, the luma's into its own copy.
  mixed.storage = std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>>(
      file.storage, std::shared_ptr<const void>(coefficients));
  return mixed;
}

}  // namespace qvcli
