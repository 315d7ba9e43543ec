// Axis splitting of the tile driver. The mix of float and double and the truncations
// are deliberate: they decide the tile grid and so the exact output.
#include "api/split_axis.h"

#include <algorithm>

namespace qv {
namespace {

// v rounded up to a multiple of 4 (truncating division, as for the lengths used here).
int ru4(int v) { return v % 4 == 0 ? v : v / 4 * 4 + 4; }

}  // namespace

AxisSplit splitAxis(int n, int nominal, float overlap) {
  AxisSplit s;
  if (n < static_cast<int>(static_cast<float>(nominal) * 1.5f)) {
    s.tile = s.advance = ru4(n);
    s.count = 1;
    return s;
  }
  const float g = 1.0f - overlap;
  const float twoTiles = static_cast<float>(2 * nominal) * g;
  if (n < static_cast<int>(static_cast<double>(twoTiles) * 1.5)) {
    s.tile = ru4(static_cast<int>(static_cast<double>(n) * 0.5 / static_cast<double>(g)));
    s.advance = ru4(n / 2);
    s.count = 2;
    return s;
  }
  s.tile = ru4(nominal);
  const float q = static_cast<float>(n - s.tile) / (static_cast<float>(s.tile) * g);
  s.count = std::max(2, static_cast<int>(static_cast<double>(q) + 0.85) + 1);
  s.advance = (n - s.tile) / (s.count - 1) + 1;
  if (s.advance >= s.tile) s.advance = static_cast<int>(static_cast<float>(s.tile) * g);
  return s;
}

}  // namespace qv
