// CDTDWT2d: two-dimensional dual-tree complex wavelet transform of one float plane
// (four separable trees, periodic extension), giving six oriented complex subbands per
// level. The plane is padded to a multiple of 2^(levels + 1) in both directions.
#pragma once

#include <array>
#include <memory>

#include "enhance/filter_stage.h"
#include "enhance/wband.h"

namespace qv {

class CDTDWT2d {
 public:
  static constexpr int kMaxLevels = 8;

  // Throws the int 5 for a level count outside 0..7 (nothing allocated then).
  CDTDWT2d(int width, int height, int levels);

  // Copies w x h samples (at most the padded size) into the image band and continues
  // them with their own period through the padding and frame. 2, and nothing copied,
  // when w or h is less than half the padded size; else 0.
  int loadImage(const float* src, int step, int w, int h);
  // Copies the top-left min(w, W) x min(h, H) samples of the image band out; 0.
  int storeImage(float* dst, int step, int w, int h) const;
  // Analysis of all levels and trees, then combineTrees. 0 or a stage's code.
  int forward();
  // combineTrees, synthesis of tree (1, 1) from the last level up into the image band,
  // and, with keepCoefficients, combineTrees again. 0 or a stage's code.
  int inverse(bool keepCoefficients);
  // Sums and differences over 1/sqrt(2) of the detail bands across the trees; its own
  // inverse up to rounding.
  void combineTrees();

  // The real or imaginary part of orientation 0..5 at a level below `levels`; at level
  // `levels`, the final lowpass band of tree 0..3 (part ignored); else null.
  GIMG<float>* subband(int level, int orientation, bool real) const;
  // dst = sqrt(re^2 + im^2) of the orientation over dst's region, times the level's
  // magnitude factor when normalise. Returns 1.
  int magnitude(int level, int orientation, bool normalise, GIMG<float>* dst) const;
  // The same into a view of dst's size.
  void magnitude(int level, int orientation, bool normalise, const prim::PlaneView<float>& dst) const;
  // Six per-level gains for a strength (interpolated rows of the level-gain table).
  static void levelGains(float strength, float gains[6]);

  int paddedWidth() const { return image_->width(); }
  int paddedHeight() const { return image_->height(); }
  int levels() const { return levels_; }
  WBand& band(int level, int i, int j, int k) const { return *bands_[level][i][j][k]; }
  WBand& image() const { return *image_; }

 private:
  int levels_;
  std::unique_ptr<WBand> image_;
  std::array<std::array<std::array<std::array<std::unique_ptr<WBand>, 4>, 2>, 2>, kMaxLevels> bands_;
  std::array<std::unique_ptr<FilterStage>, kMaxLevels> stages_;
  std::unique_ptr<WBand> scratch_;
};

}  // namespace qv
