// The edge enhancer, on whole-plane operations.
#include "enhance/enh_edge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "enhance/align_chroma_row.h"
#include "enhance/gauss_smooth7.h"
#include "image/exceptions.h"
#include "primitives/mask.h"
#include "primitives/morph.h"
#include "primitives/plane.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

prim::Size sizeOf(const FloatPlane& p) { return {p.width, p.height}; }

// An 8-bit mask plane of w x h; MemoryException when there is no memory for it.
prim::Plane<std::uint8_t> maskPlane(int w, int h) {
  prim::Plane<std::uint8_t> mask(w, h);
  if (!mask && static_cast<long long>(w) * h != 0) throw MemoryException();
  return mask;
}

float* at(const FloatPlane& p, int x, int y) { return p.row(y) + x; }

// Mx = 3x3 filter of u inside a 1-sample frame, the frame itself copied from u.
template <typename Filter>
void localExtreme(const FloatPlane& u, FloatPlane& out, Filter filter) {
  if (!u.data) return;
  filter(at(u, 1, 1), u.step, at(out, 1, 1), out.step, prim::Size{u.width - 2, u.height - 2});
  FloatPlane::copyFrame(u, &out, 1, 1);
}

// trunc(sigma + 0.4) capped at 6; clamped before the conversion, so any sigma is defined.
int searchRadius(float sigma) {
  const double r = static_cast<double>(sigma) + 0.4;
  return !(r > 0.0) ? 0 : r >= 6.0 ? 6 : static_cast<int>(r);
}

}  // namespace

EnhEdge::EnhEdge(float sx, float sy, float eps) : sigmaX(sx), sigmaY(sy), epsilon(std::max(eps, 1e-5f)) {}

EnhEdge::~EnhEdge() {
  FloatPlane::release(&ratioPlane);
  FloatPlane::release(&detailPlane);
  FloatPlane::release(&smoothPlane);
}

void EnhEdge::enhanceLuma(const FloatPlane& src, FloatPlane& dst) {
  const int w = src.width, h = src.height;
  ScopedFloatPlane u;
  FloatPlane::copyFrom(src, u.get());
  FloatPlane::ensureSize(&dst, w, h);
  FloatPlane::ensureSize(&smoothPlane, w, h);
  FloatPlane::ensureSize(&detailPlane, w, h);
  FloatPlane::ensureSize(&ratioPlane, w, h);
  if (!u->data) return;
  const prim::Size all = sizeOf(src);

  gaussianSmooth7(*u, &smoothPlane, sigmaX, sigmaY, true, true);
  prim::sub(u->data, u->step, smoothPlane.data, smoothPlane.step, detailPlane.data, detailPlane.step, all);

  ScopedFloatPlane mx(w, h), mn(w, h);
  localExtreme(*u, *mx, prim::max3x3);
  localExtreme(*u, *mn, prim::min3x3);

  ScopedFloatPlane g(w, h);
  prim::sub(mx->data, mx->step, mn->data, mn->step, g->data, g->step, all);
  gaussianSmooth7(*g, g.get(), 2.0f * sigmaX, 2.0f * sigmaY, false, false);

  prim::sub(mx->data, mx->step, u->data, u->step, mx->data, mx->step, all);  // to the maximum
  prim::sub(u->data, u->step, mn->data, mn->step, u->data, u->step, all);    // to the minimum

  const prim::Plane<std::uint8_t> k = maskPlane(w, h);
  prim::compareLess(mx->data, mx->step, u->data, u->step, k.at(0, 0), k.step(), all);
  FloatPlane::copyFrom(*u, &ratioPlane);
  prim::copyMasked(mx->data, mx->step, k.at(0, 0), k.step(), ratioPlane.data, ratioPlane.step, all);

  prim::addC(epsilon, g->data, g->step, all);
  prim::div(g->data, g->step, ratioPlane.data, ratioPlane.step, all);
  combine(dst);
}

void EnhEdge::combine(FloatPlane& dst) {
  if (!dst.data) return;
  const prim::Size all = sizeOf(dst);
  prim::copy(ratioPlane.data, ratioPlane.step, dst.data, dst.step, all);
  prim::mulC(adaptiveGain, dst.data, dst.step, all);
  prim::addC(baseGain, dst.data, dst.step, all);
  prim::mul(detailPlane.data, detailPlane.step, dst.data, dst.step, all);
  prim::add(smoothPlane.data, smoothPlane.step, dst.data, dst.step, all);
}

void EnhEdge::alignChroma(const FloatPlane& luma, const FloatPlane& cb, const FloatPlane& cr, FloatPlane& cbOut,
                          FloatPlane& crOut) {
  const int w = luma.width, h = luma.height;
  FloatPlane::ensureSize(&cbOut, w, h);
  FloatPlane::ensureSize(&crOut, w, h);
  ScopedFloatPlane lb;
  FloatPlane::copyFrom(luma, lb.get());
  gaussianSmooth7(*lb, lb.get(), alignSigmaX, alignSigmaY, true, false);
  ScopedFloatPlane d0(w, h);
  FloatPlane::copyFrom(cb, &cbOut);
  FloatPlane::copyFrom(cr, &crOut);
  if (!luma.data) return;
  prim::absDiff(lb->data, lb->step, luma.data, luma.step, d0->data, d0->step, {w, h});

  const int rx = searchRadius(alignSigmaX);
  const int ry = searchRadius(alignSigmaY);
  if (rx + ry <= 0) return;
  const prim::Size region{w - 2 * rx, h - 2 * ry};

  ScopedFloatPlane dmin(w, h);
  const prim::Plane<std::uint8_t> k = maskPlane(w, h);
  FloatPlane::fill(dmin.get(), 1e9f);
  if (region.width <= 0 || region.height <= 0) return;
  std::uint8_t* const mask = k.at(rx, ry);
  for (int dy = -ry; dy <= ry; ++dy) {
    for (int dx = -rx; dx <= rx; ++dx) {
      // The weight is worked out in double and rounded once: in float arithmetic about one
      // weight in nine would differ in its last bit, and the alignment with it.
      const float weight = static_cast<float>(static_cast<double>(static_cast<float>(std::abs(dx) + std::abs(dy))) *
                                                  0.3 / static_cast<double>(static_cast<float>(rx + ry)) +
                                              1.0);
      for (int y = 0; y < region.height; ++y) {
        alignChromaRow(at(*lb, rx + dx, ry + dy + y), at(luma, rx, ry + y), at(cb, rx + dx, ry + dy + y),
                       at(cr, rx + dx, ry + dy + y), at(*dmin, rx, ry + y), at(cbOut, rx, ry + y),
                       at(crOut, rx, ry + y), weight, region.width);
      }
    }
  }
  // Little luminance detail: the pixel keeps its own chroma.
  prim::compareLessC(at(*d0, rx, ry), d0->step, alignThreshold, mask, k.step(), region);
  prim::copyMasked(at(cb, rx, ry), cb.step, mask, k.step(), at(cbOut, rx, ry), cbOut.step, region);
  prim::copyMasked(at(cr, rx, ry), cr.step, mask, k.step(), at(crOut, rx, ry), crOut.step, region);
}

void EnhEdge::apply(FloatPlane& luma, FloatPlane& cb, FloatPlane& cr) {
  const int w = luma.width, h = luma.height;
  if (baseGain > 1.0f || adaptiveGain > 1.0f || static_cast<double>(sigmaX) > 0.45 ||
      static_cast<double>(sigmaY) > 0.45) {
    ScopedFloatPlane o(w, h);
    enhanceLuma(luma, *o);
    FloatPlane::copyFrom(*o, &luma);
  }
  if (static_cast<double>(chromaSigmaX) > 0.4 || static_cast<double>(chromaSigmaY) > 0.4) {
    gaussianSmooth7(cb, &cb, chromaSigmaX, chromaSigmaY, true, false);
    gaussianSmooth7(cr, &cr, chromaSigmaX, chromaSigmaY, true, false);
  }
  if (static_cast<double>(alignSigmaX) > 0.4 || static_cast<double>(alignSigmaY) > 0.4) {
    ScopedFloatPlane a(w, h), b(w, h);
    alignChroma(luma, cb, cr, *a, *b);
    FloatPlane::copyFrom(*a, &cb);
    FloatPlane::copyFrom(*b, &cr);
  }
}

}  // namespace qv
