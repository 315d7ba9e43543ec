// The frame both processing exports run: validate the request, drive the tiles through a
// per-tile stage with progress and cancellation, and turn every failure into a result.
#pragma once

#include <functional>

#include "api/qvimorvik30.h"
#include "image/img.h"

namespace qv {

// Where the current tile starts in the image, in pixels.
struct TileOrigin {
  int x = 0;
  int y = 0;
};

// Works in place on the three planes of one tile (working scale, whole plane in the
// region of interest); returns non-zero for success.
using TileStage = std::function<int(GIMG<float>* const planes[3], TileOrigin origin)>;

constexpr int kTileSize = 256;
constexpr float kTileOverlap = 0.078125f;

// 1 done, 0 cancelled, -1 refused request or format, -2 stage failure, -N for a failure
// code N >= 100 (MemoryException and heap exhaustion give -102). Never throws.
int runExport(const ImageRequest* request, const TileStage& stage) noexcept;

// False when the request would make the driver read or write out of bounds.
bool requestUsable(const ImageRequest* request);

}  // namespace qv
