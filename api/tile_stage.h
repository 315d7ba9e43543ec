// What the tile driver runs on each tile: a stage working in place on the tile's three
// planes, told where the tile lies in the image.
#pragma once

#include <functional>

#include "enhance/mirror_margin.h"
#include "image/img.h"

namespace qv {

// Tiles are about kTileSize pixels wide and high and overlap by this part of it.
constexpr int kTileSize = 256;
constexpr float kTileOverlap = 0.078125f;

// Where a tile starts in the image, in pixels, and which of its sides lie on the
// image's edges.
struct TileOrigin {
  int x = 0;
  int y = 0;
  ImageEdges edges;
};

// Works in place on the three planes of one tile (working scale, whole plane in the
// region of interest); returns non-zero for success.
using TileStage = std::function<int(GIMG<float>* const planes[3], TileOrigin origin)>;

}  // namespace qv
