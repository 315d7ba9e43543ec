// WBand: one band of the dual-tree transform, a float plane with a 5-sample frame on
// every side (6 on the right and bottom) so that filters never meet a boundary.
#pragma once

#include <memory>

#include "image/img.h"

namespace qv {

class WBand {
 public:
  static constexpr int kBorder = 5;
  enum Type { kFull = 0, kLL = 1, kLH = 2, kHL = 3, kHH = 4 };

  // A band made for a parent of parentWidth x parentHeight (both even, else throws the
  // int 2): full size for kFull, half size for the subbands. Samples start at 0.
  WBand(int type, unsigned parentWidth, unsigned parentHeight);

  int width() const { return plane->roiWidth; }
  int height() const { return plane->roiHeight; }
  // Sample (x, y) in band coordinates; x and y may reach into the frame.
  float* at(int x, int y) const { return plane->roiRow(y) + x; }
  int step() const { return plane->step; }

  // Fills the frame by periodic extension: rows first, then every column of the frame.
  void extendPeriodic();
  // Adds other's whole plane, frame included, into this one (same border and size).
  bool accumulate(const WBand& other);

  int type;
  std::unique_ptr<GIMG<float>> plane;
  unsigned parentWidth;
  unsigned parentHeight;
  int border = kBorder;
};

}  // namespace qv
