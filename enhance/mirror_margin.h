// Mirrored margins for a tile that meets the image's own edges. A stage that treats its
// planes as periodic (the wavelet denoiser) would otherwise wrap the far side of the
// tile into its first rows and columns; inside the image the cross-fades between tiles
// hide that, at the image's edges nothing does. Widened by a mirror image of the data,
// the planes continue smoothly across every image edge, and the wrap lands in the margin.
#pragma once

#include <memory>

#include "image/img.h"

namespace qv {

// The sides of a tile that lie on the image's edges.
struct ImageEdges {
  bool left = false;
  bool top = false;
  bool right = false;
  bool bottom = false;
  bool any() const { return left || top || right || bottom; }
};

// Margin width on each side that meets an image edge (at most the tile's own size).
constexpr int kMirrorMargin = 32;

class MirrorMargins {
 public:
  // Copies the planes (all of one size) into wider ones: kMirrorMargin samples more on
  // each side in `edges`, filled with the data reflected about that edge
  // (m(-1 - t) = d(t)).
  MirrorMargins(GIMG<float>* const planes[3], ImageEdges edges);

  GIMG<float>* const* planes() const { return wide_; }
  // Copies the data region of the wide planes back into `planes`.
  void storeBack(GIMG<float>* const planes[3]) const;

 private:
  std::unique_ptr<GIMG<float>> owned_[3];
  GIMG<float>* wide_[3] = {nullptr, nullptr, nullptr};
  int left_ = 0;
  int top_ = 0;
};

}  // namespace qv
