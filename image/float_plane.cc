// Float plane storage and operations.
#include "image/float_plane.h"

#include <algorithm>

#include "image/new_plane.h"
#include "primitives/plane_ops.h"

namespace qv {

OwnedFloatPlane newFloatPlane(int w, int h) { return newPlane<float>(w, h); }

void ensureSize(OwnedFloatPlane* p, int w, int h) {
  // A plane of the right size but without storage is made anew, unless it has no samples. The
  // product is taken in 64 bits, since 65536 x 65536 would overflow an int. If the new allocation
  // throws, *p is left empty.
  if (p->width() == w && p->height() == h && (p->data() || static_cast<long long>(w) * h == 0)) return;
  *p = OwnedFloatPlane();  // the old storage goes before the new is asked for
  *p = newFloatPlane(w, h);
}

void copyInto(const FloatPlane& src, OwnedFloatPlane* dst) {
  if (dst->width() != src.width || dst->height() != src.height) {
    *dst = OwnedFloatPlane();
    *dst = newFloatPlane(src.width, src.height);
  }
  copySamples(src, viewOf(*dst));
}

void copySamples(const FloatPlane& src, const FloatPlane& dst) {
  if (!src.data || !dst.data) return;
  // The destination view takes src's size, so dst must be at least that large.
  prim::copy(src, prim::viewOf(dst.data, dst.step, src.size()));
}

void fill(const FloatPlane& p, float value) {
  if (!p.data) return;
  prim::set(value, p);
}

void copyFrame(const FloatPlane& src, const FloatPlane& dst, int a, int b) {
  if (!src.data || !dst.data) return;
  const int w = src.width;
  const int h = src.height;
  // A frame wider than the plane is clamped to it. With h = 10 and b = 3, rows 0 to 2 and 7 to 9
  // are copied; with b = 12, all ten are, twice.
  const int rows = std::min(b, h);
  const int cols = std::min(a, w);
  if (rows > 0) {
    prim::copy(src.rect(0, 0, w, rows), dst.rect(0, 0, w, rows));
    prim::copy(src.rect(0, h - rows, w, rows), dst.rect(0, h - rows, w, rows));
  }
  if (cols > 0) {
    prim::copy(src.rect(0, 0, cols, h), dst.rect(0, 0, cols, h));
    prim::copy(src.rect(w - cols, 0, cols, h), dst.rect(w - cols, 0, cols, h));
  }
}

}  // namespace qv
