// The frame both processing exports run: validate the request, drive the tiles through a
// per-tile stage with progress and cancellation, and turn every failure into a result.
#pragma once

#include <functional>

#include "api/qvimorvik30.h"
#include "enhance/mirror_margin.h"
#include "image/img.h"

namespace qv {

// Where the current tile starts in the image, in pixels, and which of its sides lie on
// the image's edges.
struct TileOrigin {
  int x = 0;
  int y = 0;
  ImageEdges edges;
};

// Works in place on the three planes of one tile (working scale, whole plane in the
// region of interest); returns non-zero for success.
using TileStage = std::function<int(GIMG<float>* const planes[3], TileOrigin origin)>;

// Whether the stage may run on two tiles at once (it keeps no state between calls).
enum class TileConcurrency { kOneAtATime, kTwoAtATime };

constexpr int kTileSize = 256;
constexpr float kTileOverlap = 0.078125f;

// 1 done, 0 cancelled, -1 refused request or format, -2 stage failure, -N for a failure
// code N >= 100 (MemoryException and heap exhaustion give -102). Never throws.
// With kTwoAtATime and two threads, two tiles of a strip go through the stage side by
// side, one per thread, and are written back in order; the result is the same.
int runExport(const ImageRequest* request, const TileStage& stage,
              TileConcurrency concurrency = TileConcurrency::kOneAtATime) noexcept;

// False when the request would make the driver read or write out of bounds.
bool requestUsable(const ImageRequest* request);

}  // namespace qv
