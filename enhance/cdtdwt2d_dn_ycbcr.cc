// The wavelet denoiser: gains on whole subband planes; with a team, the planes side by side
// and the orientations in parallel.
#include "enhance/cdtdwt2d_dn_ycbcr.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <omp.h>

#include "enhance/dtcwt_tables.h"
#include "enhance/first_failure.h"
#include "image/exceptions.h"
#include "primitives/float_mode.h"
#include "primitives/mask.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

using FloatView = prim::PlaneView<float>;

// s = (s - t) * (weight / (ramp * t + 1e-15)): the unclamped gain of a modulus plane.
void ramp(const FloatView& s, float t, float weight, float rampWidth) {
  prim::addC(-t, s);
  prim::mulC(weight / (rampWidth * t + 1e-15f), s);
}

void clampGain(const FloatView& s, float floor, float ceiling) {
  prim::maxC(floor, s);
  prim::minC(ceiling, s);
}

// Multiplies the real and imaginary parts of an orientation by the gain plane.
void applyGain(const CDTDWT2d& t, int level, int o, const FloatView& gain) {
  for (bool real : {true, false}) {
    GIMG<float>* band = t.subband(level, o, real);
    prim::mul(gain, prim::viewOf(band->origin, band->step, prim::Size{gain.width, gain.height}));
  }
}

bool sized(const GIMG<float>* p, int w, int h) { return p->roiWidth == w && p->roiHeight == h; }

// Whether a parallel region opened here would have more than one thread: a tile alone,
// which has every thread in its own loops.
bool teamAtHand() { return omp_get_active_level() < omp_get_max_active_levels() && omp_get_max_threads() > 1; }

// The gains of one level and orientation.
struct Gains {
  float luma, lumaWeight, lumaRamp, lumaFloor;
  float guide, chromaWeight, chromaRamp, chromaFloor;
};

// Applies the luminance's gains to its orientation and leaves in `guide` the gain its
// modulus earns against the guide threshold (unclamped); s is scratch of the same size.
void lumaGains(const CDTDWT2d& t, int level, int o, const Gains& k, const FloatView& guide, const FloatView& s) {
  t.magnitude(level, o, false, guide);
  prim::copy(guide, s);
  ramp(s, k.luma, k.lumaWeight, k.lumaRamp);
  clampGain(s, k.lumaFloor, k.lumaWeight);
  applyGain(t, level, o, s);
  ramp(guide, k.guide, k.chromaWeight, k.chromaRamp);
}

// Applies a colour plane's gains to its orientation: its own against `threshold`, or the
// guide's where that is larger; s and mask are scratch of the guide's size.
void chromaGains(const CDTDWT2d& t, int level, int o, float threshold, const Gains& k, const FloatView& guide,
                 const FloatView& s, const prim::PlaneView<unsigned char>& mask) {
  t.magnitude(level, o, false, s);
  ramp(s, threshold, k.chromaWeight, k.chromaRamp);
  prim::compareLess(s, guide, mask);
  prim::copyMasked(guide, mask, s);
  clampGain(s, k.chromaFloor, k.chromaWeight);
  applyGain(t, level, o, s);
}

}  // namespace

void CDTDWT2dDnYCbCr::setup(int w, int h, int l) {
  // One transform for a tile among others on its thread: the bands of one plane at a
  // time and the guide's gains, where the three planes' bands would be most of a tile's
  // working memory, once for every tile in flight.
  const int count = teamAtHand() ? 3 : 1;
  if (w == width && h == height && l == levels && transforms[0] && (count == 1 || transforms[2])) return;
  for (auto& t : transforms) t.reset();
  for (int k = 0; k < count; ++k) transforms[k] = std::make_unique<CDTDWT2d>(w, h, l);
  width = w;
  height = h;
  levels = l;
}

int CDTDWT2dDnYCbCr::denoise(GIMG<float>* y, float lumaStrength, float lumaNoiseScale, GIMG<float>* cb, GIMG<float>* cr,
                             float guideStrength, float cbStrength, float crStrength, float chromaNoiseScale) {
  if (!sized(y, width, height) || !sized(cb, width, height) || !sized(cr, width, height)) return kErrPlaneSize;
  if (!transforms[0]) return kErrPlaneSize;
  // Data less than half the padded size cannot be loaded; the planes stay as they are.
  const CDTDWT2d& probe = *transforms[0];
  if (width < probe.paddedWidth() / 2 || height < probe.paddedHeight() / 2) return kErrPlanesTooSmall;

  GIMG<float>* const planes[3] = {y, cb, cr};
  float a[6], b[6];
  CDTDWT2d::levelGains(lumaNoiseScale, a);
  CDTDWT2d::levelGains(chromaNoiseScale, b);
  const float chromaStrength[2] = {cbStrength, crStrength};
  const int levelCount = probe.levels();
  const auto gainsAt = [&](int level) {
    const float norm = dtcwt::kMagnitudeFactor[level];
    return Gains{lumaStrength / norm * a[level], lumaLevelWeight[level], lumaRampWidth,   lumaFloor,
                 guideStrength / norm * a[level], chromaLevelWeight[level], chromaRampWidth, chromaFloor};
  };
  const auto chromaThreshold = [&](int c, int level) {
    return chromaStrength[c - 1] / dtcwt::kMagnitudeFactor[level] * b[level];
  };

  if (!transforms[2]) {
    // One transform, the planes in turn: the luminance first, keeping the guide's gains
    // for the colour.
    CDTDWT2d& t = *transforms[0];
    // Per level: the guide's gains of the six orientations one above the other, and
    // scratch for one orientation at a time.
    struct LevelPlanes {
      GIMG<float> guides, s;
      GIMG<unsigned char> mask;
      LevelPlanes(int w, int h) : guides(w, 6 * h), s(w, h), mask(w, h) {}
      FloatView guide(int o) const { return guides.view().rect(0, o * s.roiHeight, s.roiWidth, s.roiHeight); }
    };
    std::vector<std::unique_ptr<LevelPlanes>> work;
    for (int level = 0; level < levelCount; ++level) {
      const GIMG<float>* shape = t.subband(level, 0, true);
      work.push_back(std::make_unique<LevelPlanes>(shape->roiWidth, shape->roiHeight));
    }
    t.loadImage(y->origin, y->step, width, height);
    t.forward();
    for (int level = 0; level < levelCount; ++level) {
      const Gains k = gainsAt(level);
      const LevelPlanes& w = *work[static_cast<std::size_t>(level)];
      for (int o = 0; o < 6; ++o) lumaGains(t, level, o, k, w.guide(o), w.s.view());
    }
    t.inverse(false);
    t.storeImage(y->origin, y->step, width, height);
    for (int c = 1; c <= 2; ++c) {
      t.loadImage(planes[c]->origin, planes[c]->step, width, height);
      t.forward();
      for (int level = 0; level < levelCount; ++level) {
        const Gains k = gainsAt(level);
        const LevelPlanes& w = *work[static_cast<std::size_t>(level)];
        for (int o = 0; o < 6; ++o) {
          chromaGains(t, level, o, chromaThreshold(c, level), k, w.guide(o), w.s.view(), w.mask.view());
        }
      }
      t.inverse(false);
      t.storeImage(planes[c]->origin, planes[c]->step, width, height);
    }
    return kDenoised;
  }

  FirstFailure failure;
  prim::inLibraryTeam(0, [&] {
#pragma omp for schedule(static)
    for (int k = 0; k < 3; ++k) {
      failure.run([&] {
        transforms[k]->loadImage(planes[k]->origin, planes[k]->step, width, height);
        transforms[k]->forward();
      });
    }
  });
  failure.rethrow();

  for (int level = 0; level < levelCount; ++level) {
    const Gains k = gainsAt(level);
    prim::inLibraryTeam(0, [&] {
#pragma omp for schedule(static)
      for (int o = 0; o < 6; ++o) {
        failure.run([&] {
          const GIMG<float>* shape = transforms[1]->subband(level, o, true);
          GIMG<float> g(shape->roiWidth, shape->roiHeight), s(shape->roiWidth, shape->roiHeight);
          GIMG<unsigned char> mask(shape->roiWidth, shape->roiHeight);
          lumaGains(*transforms[0], level, o, k, g.view(), s.view());
          for (int c = 1; c <= 2; ++c) {
            chromaGains(*transforms[c], level, o, chromaThreshold(c, level), k, g.view(), s.view(), mask.view());
          }
        });
      }
    });
    failure.rethrow();
  }

  prim::inLibraryTeam(0, [&] {
#pragma omp for schedule(static)
    for (int k = 0; k < 3; ++k) {
      failure.run([&] {
        transforms[k]->inverse(false);
        transforms[k]->storeImage(planes[k]->origin, planes[k]->step, width, height);
      });
    }
  });
  failure.rethrow();
  return kDenoised;
}

}  // namespace qv
