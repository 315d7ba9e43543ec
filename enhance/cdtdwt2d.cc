// The dual-tree transform: loading, forward and inverse passes, tree combination,
// subband access, magnitudes and level gains.
#include "enhance/cdtdwt2d.h"

#include <algorithm>

#include "enhance/dtcwt_tables.h"
#include "image/exceptions.h"
#include "primitives/plane_ops.h"
#include "primitives/wavelet_filter.h"

namespace qv {
namespace {

// (j, k) of each orientation: real part bands[l][0][j][k], imaginary bands[l][1][j][k].
constexpr int kOrientation[6][2] = {{0, 2}, {1, 3}, {0, 1}, {1, 1}, {0, 3}, {1, 2}};

int roundUp(int v, int m) { return v % m == 0 ? v : (v / m) * m + m; }

}  // namespace

// The level count is checked before anything is allocated. Padding to m keeps w >> l a multiple of
// 4 down to the last level: 100 x 60 with 3 levels gives m = 16 and a 112 x 64 plane, whose last
// bands are built from 28 x 16.
CDTDWT2d::CDTDWT2d(int width, int height, int levels) : levels_(levels) {
  if (levels < 0 || levels > 7) throwCode(kErrLevelCount);
  const int m = 1 << (levels + 1);
  const unsigned w = static_cast<unsigned>(roundUp(width, m));
  const unsigned h = static_cast<unsigned>(roundUp(height, m));
  image_ = std::make_unique<WBand>(WBand::kFull, w, h);
  scratch_ = std::make_unique<WBand>(WBand::kLL, w, h);
  for (int l = 0; l < levels; ++l) {
    stages_[l] = std::make_unique<FilterStage>();
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 4; ++k) bands_[l][i][j][k] = std::make_unique<WBand>(k + 1, w >> l, h >> l);
  }
}

int CDTDWT2d::loadImage(const float* src, int step, int w, int h) {
  const int bw = image_->width(), bh = image_->height();
  if (w < bw / 2 || h < bh / 2) return 2;
  const int cw = std::min(w, bw), ch = std::min(h, bh);
  WBand& img = *image_;
  prim::copy(prim::viewOf(src, step, prim::Size{cw, ch}), prim::viewOf(img.at(0, 0), img.step(), prim::Size{cw, ch}));
  // Rows continue with period cw through the padding and the frame ...
  for (int y = 0; y < ch; ++y) {
    float* r = img.at(0, y);
    // With cw = 100 and bw = 112, r[-1] takes r[99], and below r[100] takes r[0]. Ascending t lets
    // a period shorter than the run reread samples it has just written.
    for (int t = 0; t < WBand::kBorder; ++t) r[-1 - t] = r[cw - 1 - t];
    for (int t = 0; t <= bw - cw + WBand::kBorder - 1; ++t) r[cw + t] = r[t];
  }
  // ... and columns with period ch, over the full framed width.
  const int rowFloats = bw + 2 * WBand::kBorder;
  // Rows must be continued first: these copies span the side frames too, which is what fills the
  // corners.
  for (int t = 0; t < WBand::kBorder; ++t) {
    prim::copy(prim::viewOf(img.at(-WBand::kBorder, ch - 1 - t), img.step(), prim::Size{rowFloats, 1}),
               prim::viewOf(img.at(-WBand::kBorder, -1 - t), img.step(), prim::Size{rowFloats, 1}));
  }
  for (int t = 0; t <= bh - ch + WBand::kBorder - 1; ++t) {
    prim::copy(prim::viewOf(img.at(-WBand::kBorder, t), img.step(), prim::Size{rowFloats, 1}),
               prim::viewOf(img.at(-WBand::kBorder, ch + t), img.step(), prim::Size{rowFloats, 1}));
  }
  return 0;
}

int CDTDWT2d::storeImage(float* dst, int step, int w, int h) const {
  const int cw = std::min(w, image_->width()), ch = std::min(h, image_->height());
  prim::copy(prim::viewOf(image_->at(0, 0), image_->step(), prim::Size{cw, ch}),
             prim::viewOf(dst, step, prim::Size{cw, ch}));
  return 0;
}

// Level 0 filters the image band once per tree and relies on the frame loadImage filled. Each
// later level filters the lowpass band (k = 0) of the same tree one level up. A failing stage
// returns at once, leaving the detail bands uncombined.
int CDTDWT2d::forward() {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      auto& b = bands_[0][i][j];
      if (int st = stages_[0]->analyse(true, i, j, *image_, *b[0], *b[1], *b[2], *b[3]); st != 0) return st;
    }
  }
  for (int l = 1; l < levels_; ++l) {
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        WBand& parent = *bands_[l - 1][i][j][0];
        // The previous level has just written this band, so its frame must be refilled before the
        // filters read past the edges.
        parent.extendPeriodic();
        auto& b = bands_[l][i][j];
        if (int st = stages_[l]->analyse(false, i, j, parent, *b[0], *b[1], *b[2], *b[3]); st != 0) return st;
      }
    }
  }
  combineTrees();
  return 0;
}

int CDTDWT2d::inverse(bool keepCoefficients) {
  // Undoes the combination forward ended with, because synthesis needs the separate trees'
  // coefficients.
  combineTrees();
  for (int l = levels_ - 1; l >= 0; --l) {
    auto& b = bands_[l][1][1];
    for (auto& band : b) band->extendPeriodic();
    // The result replaces the lowpass band of the level above, which the next pass extends and
    // reads. Those lowpass bands of tree (1, 1) are therefore overwritten even when coefficients
    // are kept.
    WBand& out = l == 0 ? *image_ : *bands_[l - 1][1][1][0];
    if (int st = stages_[l]->synthesise(l == 0, 1, 1, *b[0], *b[1], *b[2], *b[3], out); st != 0) return st;
  }
  // Without this the detail bands stay in per-tree form, and subband and magnitude no longer give
  // oriented values.
  if (keepCoefficients) combineTrees();
  return 0;
}

// Pairs tree (0, 0) with (1, 1) and (0, 1) with (1, 0); lowpass bands are left alone. For a = 3, b
// = 1 the first pass gives a = 2.83, b = 1.41, and a second pass restores 3 and 1.
void CDTDWT2d::combineTrees() {
  const float c = dtcwt::kInvSqrt2;
  for (int l = 0; l < levels_; ++l) {
    for (int k = 1; k < 4; ++k) {
      for (int pair = 0; pair < 2; ++pair) {
        WBand& a = pair == 0 ? *bands_[l][0][0][k] : *bands_[l][0][1][k];
        WBand& b = pair == 0 ? *bands_[l][1][1][k] : *bands_[l][1][0][k];
        const prim::Size roi{a.width(), a.height()};
        float* s = scratch_->at(0, 0);
        const int ss = scratch_->step();
        // The difference goes to scratch first, since the next step overwrites a while b is still
        // needed.
        prim::sub(prim::viewOf(a.at(0, 0), a.step(), roi), prim::viewOf(b.at(0, 0), b.step(), roi),
                  prim::viewOf(s, ss, roi));
        prim::add(prim::viewOf(b.at(0, 0), b.step(), roi), prim::viewOf(a.at(0, 0), a.step(), roi));
        prim::mulC(c, prim::viewOf(a.at(0, 0), a.step(), roi));
        prim::copy(prim::viewOf(s, ss, roi), prim::viewOf(b.at(0, 0), b.step(), roi));
        prim::mulC(c, prim::viewOf(b.at(0, 0), b.step(), roi));
      }
    }
  }
}

GIMG<float>* CDTDWT2d::subband(int level, int orientation, bool real) const {
  if (level >= 0 && level < levels_ && orientation >= 0 && orientation < 6) {
    // The real part is a sum from one tree pair and the imaginary part a difference from the
    // other: orientation 3 has j = 1, so it reads trees (0, 1) and (1, 1).
    const int j = kOrientation[orientation][0], k = kOrientation[orientation][1];
    return bands_[level][real ? 0 : 1][j][k]->plane.get();
  }
  if (level == levels_ && levels_ > 0 && orientation >= 0 && orientation < 4) {
    return bands_[level - 1][orientation / 2][orientation % 2][0]->plane.get();
  }
  return nullptr;
}

int CDTDWT2d::magnitude(int level, int orientation, bool normalise, GIMG<float>* dst) const {
  magnitude(level, orientation, normalise, dst->view());
  return 1;
}

void CDTDWT2d::magnitude(int level, int orientation, bool normalise, const prim::PlaneView<float>& dst) const {
  const GIMG<float>* re = subband(level, orientation, true);
  const GIMG<float>* im = subband(level, orientation, false);
  const prim::Size roi{dst.width, dst.height};
  prim::modulus(prim::viewOf<const float>(re->origin, re->step, roi), prim::viewOf<const float>(im->origin, im->step, roi),
                dst);
  if (normalise) prim::mulC(dtcwt::kMagnitudeFactor[level], dst);
}

void CDTDWT2d::levelGains(float strength, float gains[6]) {
  const float t = 10.0f * strength - 1.0f;
  if (t <= 0.f) {
    std::copy(dtcwt::kLevelGain[0], dtcwt::kLevelGain[0] + 6, gains);
  } else if (t >= 18.9f) {
    std::copy(dtcwt::kLevelGain[19], dtcwt::kLevelGain[19] + 6, gains);
  } else {
    // Here t is below 18.9, so n + 1 is at most 19, the last row used. Strength 0.55 gives t =
    // 4.5, the midpoint of rows 4 and 5.
    const int n = static_cast<int>(t);
    const float f = t - static_cast<float>(n);
    for (int i = 0; i < 6; ++i) gains[i] = (1.0f - f) * dtcwt::kLevelGain[n][i] + f * dtcwt::kLevelGain[n + 1][i];
  }
}

}  // namespace qv
