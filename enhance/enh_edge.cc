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

prim::Size sizeOf(const FloatPlane& p) { return {p.width, p.height}; }

float* at(const FloatPlane& p, int x, int y) { return p.row(y) + x; }

// Mx = 3x3 filter of u inside a 1-sample frame, the frame itself copied from u.
template <typename Filter>
void localExtreme(const FloatPlane& u, const FloatPlane& out, Filter filter) {
  if (!u.data) return;
  filter(at(u, 1, 1), u.step, at(out, 1, 1), out.step, prim::Size{u.width - 2, u.height - 2});
  copyFrame(u, out, 1, 1);
}

// trunc(sigma + 0.4) capped at 6; clamped before the conversion, so any sigma is defined.
int searchRadius(float sigma) {
  const double r = static_cast<double>(sigma) + 0.4;
  return !(r > 0.0) ? 0 : r >= 6.0 ? 6 : static_cast<int>(r);
}

}  // namespace

EnhEdge::EnhEdge(float sx, float sy, float eps) : sigmaX(sx), sigmaY(sy), epsilon(std::max(eps, 1e-5f)) {}

void EnhEdge::enhanceLuma(const FloatPlane& src, OwnedFloatPlane& dst) {
  const int w = src.width, h = src.height;
  OwnedFloatPlane u;
  copyInto(src, &u);
  ensureSize(&dst, w, h);
  ensureSize(&smoothPlane, w, h);
  ensureSize(&detailPlane, w, h);
  ensureSize(&ratioPlane, w, h);
  if (!u) return;
  const prim::Size all = sizeOf(src);

  gaussianSmooth7(viewOf(u), viewOf(smoothPlane), sigmaX, sigmaY, true, true);
  prim::sub(u.data(), u.step(), smoothPlane.data(), smoothPlane.step(), detailPlane.data(), detailPlane.step(), all);

  const OwnedFloatPlane mx = newFloatPlane(w, h), mn = newFloatPlane(w, h);
  localExtreme(viewOf(u), viewOf(mx), prim::max3x3);
  localExtreme(viewOf(u), viewOf(mn), prim::min3x3);

  const OwnedFloatPlane g = newFloatPlane(w, h);
  prim::sub(mx.data(), mx.step(), mn.data(), mn.step(), g.data(), g.step(), all);
  gaussianSmooth7(viewOf(g), viewOf(g), 2.0f * sigmaX, 2.0f * sigmaY, false, false);

  prim::sub(mx.data(), mx.step(), u.data(), u.step(), mx.data(), mx.step(), all);  // to the maximum
  prim::sub(u.data(), u.step(), mn.data(), mn.step(), u.data(), u.step(), all);    // to the minimum

  const prim::Plane<std::uint8_t> k = newPlane<std::uint8_t>(w, h);
  prim::compareLess(mx.data(), mx.step(), u.data(), u.step(), k.at(0, 0), k.step(), all);
  copyInto(viewOf(u), &ratioPlane);
  prim::copyMasked(mx.data(), mx.step(), k.at(0, 0), k.step(), ratioPlane.data(), ratioPlane.step(), all);

  prim::addC(epsilon, g.data(), g.step(), all);
  prim::div(g.data(), g.step(), ratioPlane.data(), ratioPlane.step(), all);
  combine(viewOf(dst));
}

void EnhEdge::combine(const FloatPlane& dst) {
  if (!dst.data) return;
  const prim::Size all = sizeOf(dst);
  prim::copy(ratioPlane.data(), ratioPlane.step(), dst.data, dst.step, all);
  prim::mulC(adaptiveGain, dst.data, dst.step, all);
  prim::addC(baseGain, dst.data, dst.step, all);
  prim::mul(detailPlane.data(), detailPlane.step(), dst.data, dst.step, all);
  prim::add(smoothPlane.data(), smoothPlane.step(), dst.data, dst.step, all);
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
  copyInto(cb, &cbOut);
  copyInto(cr, &crOut);
  if (!luma.data) return;
  prim::absDiff(lb.data(), lb.step(), luma.data, luma.step, d0.data(), d0.step(), {w, h});

  const int rx = searchRadius(alignSigmaX);
  const int ry = searchRadius(alignSigmaY);
  if (rx + ry <= 0) return;
  const prim::Size region{w - 2 * rx, h - 2 * ry};

  const OwnedFloatPlane dmin = newFloatPlane(w, h);
  const prim::Plane<std::uint8_t> k = newPlane<std::uint8_t>(w, h);
  fill(viewOf(dmin), 1e9f);
  if (region.width <= 0 || region.height <= 0) return;
  std::uint8_t* const mask = k.at(rx, ry);
  for (int dy = -ry; dy <= ry; ++dy) {
    for (int dx = -rx; dx <= rx; ++dx) {
      // The weight is worked out in double and rounded once: in float arithmetic about one
      // weight in nine would differ in its last bit, and the alignment with it.
      const float weight = static_cast<float>(static_cast<double>(static_cast<float>(std::abs(dx) + std::abs(dy))) *
                                                  0.3 / static_cast<double>(static_cast<float>(rx + ry)) +
                                              1.0);
      const AlignPlanes planes{lb.at(rx + dx, ry + dy),  lb.step(),   at(luma, rx, ry),         luma.step,
                               at(cb, rx + dx, ry + dy), cb.step,     at(cr, rx + dx, ry + dy), cr.step,
                               dmin.at(rx, ry),          dmin.step(), cbOut.at(rx, ry),         cbOut.step(),
                               crOut.at(rx, ry),         crOut.step()};
      alignChromaRegion(planes, weight, region);
    }
  }
  // Little luminance detail: the pixel keeps its own chroma.
  prim::compareLessC(d0.at(rx, ry), d0.step(), alignThreshold, mask, k.step(), region);
  prim::copyMasked(at(cb, rx, ry), cb.step, mask, k.step(), cbOut.at(rx, ry), cbOut.step(), region);
  prim::copyMasked(at(cr, rx, ry), cr.step, mask, k.step(), crOut.at(rx, ry), crOut.step(), region);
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
  if (static_cast<double>(alignSigmaX) > 0.4 || static_cast<double>(alignSigmaY) > 0.4) {
    OwnedFloatPlane a = newFloatPlane(w, h), b = newFloatPlane(w, h);
    alignChroma(luma, cb, cr, a, b);
    copySamples(viewOf(a), cb);
    copySamples(viewOf(b), cr);
  }
}

}  // namespace qv
