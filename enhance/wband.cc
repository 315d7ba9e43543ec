// WBand storage, periodic extension and accumulation.
#include "enhance/wband.h"

#include "image/exceptions.h"
#include "primitives/plane_ops.h"

namespace qv {

WBand::WBand(int bandType, unsigned pw, unsigned ph) : type(bandType), parentWidth(pw), parentHeight(ph) {
  if (pw % 2 != 0 || ph % 2 != 0) throwCode(kErrOddBandParent);
  const int w = static_cast<int>(type == kFull ? pw : (pw + 1) / 2);
  const int h = static_cast<int>(type == kFull ? ph : (ph + 1) / 2);
  plane = std::make_unique<GIMG<float>>(w + 2 * kBorder + 1, h + 2 * kBorder + 1);
  prim::set(0.f, prim::viewOf(plane->data, plane->step, prim::Size{plane->width, plane->height}));
  plane->shiftOrigin(kBorder, kBorder);
  plane->roiWidth = w;
  plane->roiHeight = h;
}

void WBand::extendPeriodic() {
  const int w = width(), h = height();
  for (int y = 0; y < h; ++y) {
    float* r = at(0, y);
    for (int t = 0; t < kBorder; ++t) r[-1 - t] = r[w - 1 - t];
    for (int t = 0; t < kBorder; ++t) r[w + t] = r[t];
  }
  const int rowFloats = w + 2 * kBorder;
  for (int t = 0; t < kBorder; ++t) {
    prim::copy(prim::viewOf(at(-kBorder, h - 1 - t), step(), prim::Size{rowFloats, 1}),
               prim::viewOf(at(-kBorder, -1 - t), step(), prim::Size{rowFloats, 1}));
  }
  for (int t = 0; t < kBorder; ++t) {
    prim::copy(prim::viewOf(at(-kBorder, t), step(), prim::Size{rowFloats, 1}),
               prim::viewOf(at(-kBorder, h + t), step(), prim::Size{rowFloats, 1}));
  }
}

bool WBand::accumulate(const WBand& other) {
  if (border != other.border || width() != other.width() || height() != other.height()) return false;
  prim::add(prim::viewOf(other.plane->data, other.plane->step, prim::Size{plane->width, plane->height}),
            prim::viewOf(plane->data, plane->step, prim::Size{plane->width, plane->height}));
  return true;
}

}  // namespace qv
