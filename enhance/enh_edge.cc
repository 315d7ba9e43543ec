// The edge enhancer, on whole-plane operations.
#include "enhance/enh_edge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "enhance/align_chroma_region.h"
#include "enhance/gauss_smooth7.h"
#include "image/new_plane.h"
#include "primitives/mask.h"
#include "primitives/morph.h"
#include "primitives/plane.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

float* at(const FloatPlane& p, int x, int y) { return p.row(y) + x; }

// Mx = 3x3 filter of u inside a 1-sample frame, the frame itself copied from u.
template <typename Filter>
void localExtreme(const FloatPlane& u, const FloatPlane& out, Filter filter) {
  if (!u.data) return;
  // The filtered area starts one sample in, so each 3x3 neighbourhood stays inside u. On the
  // copied frame maximum and minimum both equal u, which makes the range there 0.
  filter(u.rect(1, 1, u.width - 2, u.height - 2), out.rect(1, 1, u.width - 2, u.height - 2));
  copyFrame(u, out, 1, 1);
}

// trunc(sigma + 0.4) capped at 6; clamped before the conversion, so any sigma is defined.
int searchRadius(float sigma) {
  const double r = static_cast<double>(sigma) + 0.4;
  // A sigma of 0.5 gives 0 and 1.7 gives 2. The negated test also sends NaN to 0.
  return !(r > 0.0) ? 0 : r >= 6.0 ? 6 : static_cast<int>(r);
}

}  // namespace

// The lower bound on epsilon keeps the divisor of the ratio above zero on flat areas, where the
// 3x3 range is 0.
EnhEdge::EnhEdge(float sx, float sy, float eps) : sigmaX(sx), sigmaY(sy), epsilon(std::max(eps, 1e-5f)) {}

void EnhEdge::enhanceLuma(const FloatPlane& src, OwnedFloatPlane& dst) {
  const int w = src.width, h = src.height;
  OwnedFloatPlane u;
  // The work is done on a copy because u is overwritten further down with the distance to the
  // minimum.
  copyInto(src, &u);
  ensureSize(&dst, w, h);
  ensureSize(&smoothPlane, w, h);
  ensureSize(&detailPlane, w, h);
  ensureSize(&ratioPlane, w, h);
  if (!u) return;
  // Each plane's first w x h samples.
  const auto all = [w, h](const auto& p) { return prim::viewOf(p.data(), p.step(), prim::Size{w, h}); };

  // The restored frame makes the detail 0 in the outer 3 samples, which is why dst equals src
  // there. If both sigmas are at or below 0.4, both passes are skipped, the detail is 0 everywhere
  // and the gains have no effect.
  gaussianSmooth7(viewOf(u), viewOf(smoothPlane), sigmaX, sigmaY, true, true);
  prim::sub(all(u), all(smoothPlane), all(detailPlane));

  const OwnedFloatPlane mx = newFloatPlane(w, h), mn = newFloatPlane(w, h);
  localExtreme(viewOf(u), viewOf(mx), prim::max3x3);
  localExtreme(viewOf(u), viewOf(mn), prim::min3x3);

  const OwnedFloatPlane g = newFloatPlane(w, h);
  prim::sub(all(mx), all(mn), all(g));
  // Unguarded, so even tiny sigmas smooth the range, with the narrowest kernel. It runs in place,
  // which rules out restoring the frame.
  gaussianSmooth7(viewOf(g), viewOf(g), 2.0f * sigmaX, 2.0f * sigmaY, false, false);

  // This must come before the next step, which overwrites u. With a minimum of 10, a maximum of 30
  // and u = 18, the distances are 12 and 8.
  prim::sub(all(mx), all(u),
            all(mx));  // to the maximum
  prim::sub(all(u), all(mn),
            all(u));  // to the minimum

  const prim::Plane<std::uint8_t> k = newPlane<std::uint8_t>(w, h);
  prim::compareLess(all(mx), all(u), all(k));
  // ratioPlane starts as the distance to the minimum and takes the distance to the maximum where
  // that is smaller: 8 in the example above.
  copyInto(viewOf(u), &ratioPlane);
  prim::copyMasked(all(mx), all(k), all(ratioPlane));

  prim::addC(epsilon, all(g));
  // Divides ratioPlane by g in place: 8 over a smoothed range of 20 gives about 0.4. The ratio is
  // 0 at local peaks, at pits and on flat areas.
  prim::div(all(g), all(ratioPlane));
  combine(viewOf(dst));
}

void EnhEdge::combine(const FloatPlane& dst) {
  if (!dst.data) return;
  // The first dst.width x dst.height samples of each plane.
  const auto all = [&dst](const OwnedFloatPlane& p) { return prim::viewOf(p.data(), p.step(), dst.size()); };
  // The result is built up in dst from the planes enhanceLuma filled, so dst must not be one of
  // them. With ratio 0.4, adaptiveGain 2, baseGain 1, detail 5 and smooth 100, the gain is 1.8 and
  // the result 109.
  prim::copy(all(ratioPlane), dst);
  prim::mulC(adaptiveGain, dst);
  prim::addC(baseGain, dst);
  prim::mul(all(detailPlane), dst);
  prim::add(all(smoothPlane), dst);
}

void EnhEdge::alignChroma(const FloatPlane& luma, const FloatPlane& cb, const FloatPlane& cr, OwnedFloatPlane& cbOut,
                          OwnedFloatPlane& crOut) {
  const int w = luma.width, h = luma.height;
  ensureSize(&cbOut, w, h);
  ensureSize(&crOut, w, h);
  OwnedFloatPlane lb;
  copyInto(luma, &lb);
  gaussianSmooth7(viewOf(lb), viewOf(lb), alignSigmaX, alignSigmaY, true, false);
  const OwnedFloatPlane d0 = newFloatPlane(w, h);
  // The outputs start as the input chroma, which the border and the early returns below leave in
  // place. They must be separate from cb and cr, since the search reads neighbours there while it
  // writes here.
  copyInto(cb, &cbOut);
  copyInto(cr, &crOut);
  if (!luma.data) return;
  prim::absDiff(viewOf(lb), luma, viewOf(d0));

  const int rx = searchRadius(alignSigmaX);
  const int ry = searchRadius(alignSigmaY);
  // Radii of 0 leave only the pixel itself to choose from, and the weight below would divide by
  // zero.
  if (rx + ry <= 0) return;
  // Inset by the radii so that each shifted read stays inside the planes: with w = 100 and rx = 2
  // the region is 96 wide and the reads span columns 0 to 99.
  const prim::Size region{w - 2 * rx, h - 2 * ry};

  const OwnedFloatPlane dmin = newFloatPlane(w, h);
  const prim::Plane<std::uint8_t> k = newPlane<std::uint8_t>(w, h);
  fill(viewOf(dmin), 1e9f);
  if (region.width <= 0 || region.height <= 0) return;
  for (int dy = -ry; dy <= ry; ++dy) {
    // The weight runs from 1.0 at the centre to 1.3 at the window corners; with rx = 2 and ry = 1,
    // a shift of (-1, 0) gives 1.1.
    for (int dx = -rx; dx <= rx; ++dx) {
      // The weight is worked out in double and rounded once: in float arithmetic about one
      // weight in nine would differ in its last bit, and the alignment with it.
      const float weight = static_cast<float>(static_cast<double>(static_cast<float>(std::abs(dx) + std::abs(dy))) *
                                                  0.3 / static_cast<double>(static_cast<float>(rx + ry)) +
                                              1.0);
      // The smoothed luminance and the chroma are taken at the shifted position, the unsmoothed
      // luminance and the outputs at the pixel itself.
      const AlignPlanes planes{lb.at(rx + dx, ry + dy),  lb.step(),   at(luma, rx, ry),         luma.step,
                               at(cb, rx + dx, ry + dy), cb.step,     at(cr, rx + dx, ry + dy), cr.step,
                               dmin.at(rx, ry),          dmin.step(), cbOut.at(rx, ry),         cbOut.step(),
                               crOut.at(rx, ry),         crOut.step()};
      alignChromaRegion(planes, weight, region);
    }
  }
  // Little luminance detail: the pixel keeps its own chroma.
  const auto inner = [&](const FloatPlane& p) { return p.rect(rx, ry, region.width, region.height); };
  const prim::PlaneView<std::uint8_t> innerMask = k.view().rect(rx, ry, region.width, region.height);
  // Runs after the search to undo its choice where detail is low. A threshold of 0 selects no
  // pixel, as d0 is never negative.
  prim::compareLessC(inner(viewOf(d0)), alignThreshold, innerMask);
  prim::copyMasked(inner(cb), innerMask, inner(viewOf(cbOut)));
  prim::copyMasked(inner(cr), innerMask, inner(viewOf(crOut)));
}

void EnhEdge::apply(const FloatPlane& luma, const FloatPlane& cb, const FloatPlane& cr) {
  const int w = luma.width, h = luma.height;
  if (baseGain > 1.0f || adaptiveGain > 1.0f || static_cast<double>(sigmaX) > 0.45 ||
      static_cast<double>(sigmaY) > 0.45) {
    OwnedFloatPlane o = newFloatPlane(w, h);
    enhanceLuma(luma, o);
    copySamples(viewOf(o), luma);
  }
  if (static_cast<double>(chromaSigmaX) > 0.4 || static_cast<double>(chromaSigmaY) > 0.4) {
    gaussianSmooth7(cb, cb, chromaSigmaX, chromaSigmaY, true, false);
    gaussianSmooth7(cr, cr, chromaSigmaX, chromaSigmaY, true, false);
  }
  // Sigmas that pass this test but stay below about 0.6 give radii of 0, so the chroma comes back
  // unchanged. The separate planes a and b keep cb and cr intact during the search.
  if (static_cast<double>(alignSigmaX) > 0.4 || static_cast<double>(alignSigmaY) > 0.4) {
    OwnedFloatPlane a = newFloatPlane(w, h), b = newFloatPlane(w, h);
    alignChroma(luma, cb, cr, a, b);
    copySamples(viewOf(a), cb);
    copySamples(viewOf(b), cr);
  }
}

}  // namespace qv
