// Planes widened by reflected margins.
#include "enhance/mirror_margin.h"

#include <algorithm>
#include <cstring>

namespace qv {

// All three planes take their size from the first one's region of interest. With no edge set, the
// wide planes are plain copies without margins.
MirrorMargins::MirrorMargins(GIMG<float>* const planes[3], ImageEdges edges) {
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  // The cap keeps the reflection inside the data: a tile 20 samples wide gets a margin of 20,
  // whose outermost sample mirrors the opposite edge.
  const int mx = std::min(kMirrorMargin, w), my = std::min(kMirrorMargin, h);
  left_ = edges.left ? mx : 0;
  top_ = edges.top ? my : 0;
  const int right = edges.right ? mx : 0, bottom = edges.bottom ? my : 0;
  const int wideW = left_ + w + right, wideH = top_ + h + bottom;
  for (int k = 0; k < 3; ++k) {
    owned_[k] = std::make_unique<GIMG<float>>(wideW, wideH);
    wide_[k] = owned_[k].get();
    const GIMG<float>& src = *planes[k];
    GIMG<float>& dst = *wide_[k];
    const auto srcRow = [&](int y) { return static_cast<const float*>(src.roiRow(y)); };
    for (int y = 0; y < wideH; ++y) {
      // Rows above and below reflect about the first and last data row.
      const int dy = y - top_;
      // The edge row itself is repeated. With h = 100, dy = -1 reads row 0 and dy = -2 row 1,
      // while dy = 100 reads row 99 and dy = 131 row 68.
      const int sy = dy < 0 ? -1 - dy : dy >= h ? 2 * h - 1 - dy : dy;
      const float* s = srcRow(sy);
      float* d = dst.row(y);
      // Fills outwards from the data, so the column next to it repeats s[0]; the right margin
      // likewise starts with s[w - 1].
      for (int t = 0; t < left_; ++t) d[left_ - 1 - t] = s[t];
      std::memcpy(d + left_, s, static_cast<std::size_t>(w) * sizeof(float));
      for (int t = 0; t < right; ++t) d[left_ + w + t] = s[w - 1 - t];
    }
  }
}

// Skips the margins by offsetting with top_ and left_. The regions of the target planes must have
// the size given to the constructor, since the extent copied is taken from them.
void MirrorMargins::storeBack(GIMG<float>* const planes[3]) const {
  for (int k = 0; k < 3; ++k) {
    GIMG<float>& dst = *planes[k];
    const std::size_t bytes = static_cast<std::size_t>(dst.roiWidth) * sizeof(float);
    for (int y = 0; y < dst.roiHeight; ++y) {
      std::memcpy(dst.roiRow(y), wide_[k]->row(top_ + y) + left_, bytes);
    }
  }
}

}  // namespace qv
