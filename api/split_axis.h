// How the tile driver cuts one image axis into overlapping tiles.
#pragma once

namespace qv {

struct AxisSplit {
  int tile = 0;     // length of every tile along the axis (a multiple of 4)
  int advance = 0;  // nominal distance between neighbouring tile origins
  int count = 0;    // number of tile positions along the axis
};

// Splits an axis of length n >= 1 into tiles of nominal length `nominal` overlapping by
// the fraction `overlap`: one tile below 1.5 tiles, two below 1.5 double tiles, else
// tiles of the nominal length spaced so that their overlap stays near the fraction.
AxisSplit splitAxis(int n, int nominal, float overlap);

}  // namespace qv
