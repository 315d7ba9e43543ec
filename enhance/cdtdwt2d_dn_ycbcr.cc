// The wavelet denoiser: gains on whole subband planes, orientations in parallel.
#include "enhance/cdtdwt2d_dn_ycbcr.h"

#include <cstdint>

#include "enhance/dtcwt_tables.h"
#include "enhance/first_failure.h"
#include "image/exceptions.h"
#include "primitives/float_mode.h"
#include "primitives/mask.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

prim::Size roiOf(const GIMG<float>* p) { return {p->roiWidth, p->roiHeight}; }

// s = (s - t) * (weight / (ramp * t + 1e-15)): the unclamped gain of a modulus plane.
void ramp(GIMG<float>* s, float t, float weight, float rampWidth) {
  // The gain is 0 at s = t and reaches weight at s = t + rampWidth * t: with t = 2, rampWidth 2.5
  // and weight 1, a modulus of 4.5 gives 0.5 and 7 gives 1. The 1e-15 keeps the divisor above zero
  // when t is 0.
  prim::addC(-t, s->view());
  prim::mulC(weight / (rampWidth * t + 1e-15f), s->view());
}

void clampGain(GIMG<float>* s, float floor, float ceiling) {
  // The ceiling is applied last, so it wins if floor exceeds it.
  prim::maxC(floor, s->view());
  prim::minC(ceiling, s->view());
}

// Multiplies the real and imaginary parts of an orientation by the gain plane.
void applyGain(const CDTDWT2d& t, int level, int o, const GIMG<float>* gain) {
  // One real factor for both parts changes a coefficient's modulus but keeps its phase.
  for (bool real : {true, false}) {
    GIMG<float>* band = t.subband(level, o, real);
    prim::mul(gain->view(), prim::viewOf(band->origin, band->step, roiOf(gain)));
  }
}

bool sized(const GIMG<float>* p, int w, int h) { return p->roiWidth == w && p->roiHeight == h; }

}  // namespace

void CDTDWT2dDnYCbCr::setup(int w, int h, int l) {
  if (w == width && h == height && l == levels && transforms[0]) return;
  // The old transforms all go before the first new one is built, so two sets never sit in memory
  // together.
  for (auto& t : transforms) t.reset();
  for (auto& t : transforms) t = std::make_unique<CDTDWT2d>(w, h, l);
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

  // The level indexes these six-entry arrays, so levels() must not exceed 6.
  float a[6], b[6];
  CDTDWT2d::levelGains(lumaNoiseScale, a);
  CDTDWT2d::levelGains(chromaNoiseScale, b);
  const float chromaStrength[2] = {cbStrength, crStrength};
  const int levelCount = transforms[1]->levels();
  for (int level = 0; level < levelCount; ++level) {
    const float norm = dtcwt::kMagnitudeFactor[level];
    const float wy = lumaLevelWeight[level], wc = chromaLevelWeight[level];
    prim::inLibraryTeam(0, [&] {
#pragma omp for schedule(static)
      for (int o = 0; o < 6; ++o) {
        failure.run([&] {
          const GIMG<float>* shape = transforms[1]->subband(level, o, true);
          const int sw = shape->roiWidth, sh = shape->roiHeight;
          GIMG<float> g(sw, sh), s(sw, sh);
          GIMG<unsigned char> mask(sw, sh);

          // g keeps the luminance modulus from before applyGain scales the band; the colour guide
          // below needs it unscaled.
          transforms[0]->magnitude(level, o, false, &g);
          prim::copy(g.view(), s.view());
          const float ty = lumaStrength / norm * a[level];
          ramp(&s, ty, wy, lumaRampWidth);
          clampGain(&s, lumaFloor, wy);
          applyGain(*transforms[0], level, o, &s);

          const float tg = guideStrength / norm * a[level];
          // The guide stays unclamped: taking the larger gain and clamping once gives the same
          // result as clamping both first. It uses the luminance level gain but the colour weight
          // and ramp, and both colour planes share it.
          ramp(&g, tg, wc, chromaRampWidth);

          for (int c = 1; c <= 2; ++c) {
            transforms[c]->magnitude(level, o, false, &s);
            const float tc = chromaStrength[c - 1] / norm * b[level];
            ramp(&s, tc, wc, chromaRampWidth);
            // s becomes the larger of the two gains. At level 0, where wc is 2 by default, a
            // luminance modulus of 7 with tg = 2 gives 5 * 2 / 5 = 2, so a colour coefficient at
            // its own threshold (gain 0) is still doubled.
            prim::compareLess(s.view(), g.view(), mask.view());
            prim::copyMasked(g.view(), mask.view(), s.view());
            clampGain(&s, chromaFloor, wc);
            applyGain(*transforms[c], level, o, &s);
          }
        });
      }
    });
    // Checked after each level, so a failure stops the work before the inverse can run on partly
    // scaled bands.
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
