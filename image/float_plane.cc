// FloatPlane operations.
#include "image/float_plane.h"

#include <algorithm>

#include "image/exceptions.h"
#include "primitives/plane_alloc.h"
#include "primitives/plane_ops.h"

namespace qv {

void FloatPlane::create(FloatPlane* p, int w, int h) {
  p->width = w;
  p->height = h;
  p->data = nullptr;
  p->step = 0;
  if (static_cast<long long>(w) * h == 0) return;
  const long long rowBytes = 4LL * w;
  int step = 0;
  void* block = rowBytes > 0x7fffffffLL ? nullptr : prim::planeAlloc(static_cast<int>(rowBytes), h, &step);
  if (!block) throw MemoryException();
  p->data = static_cast<float*>(block);
  p->step = step;
}

void FloatPlane::release(FloatPlane* p) {
  prim::planeFree(p->data);
  *p = FloatPlane{};
}

void FloatPlane::ensureSize(FloatPlane* p, int w, int h) {
  if (p->width == w && p->height == h && (p->data || static_cast<long long>(w) * h == 0)) return;
  release(p);
  create(p, w, h);
}

void FloatPlane::copyFrom(const FloatPlane& src, FloatPlane* dst) {
  if (dst->width != src.width || dst->height != src.height) {
    release(dst);
    create(dst, src.width, src.height);
  }
  if (!src.data || !dst->data) return;
  prim::copy(src.data, src.step, dst->data, dst->step, {src.width, src.height});
}

void FloatPlane::fill(FloatPlane* p, float value) {
  if (!p->data) return;
  prim::set(value, p->data, p->step, {p->width, p->height});
}

void FloatPlane::copyFrame(const FloatPlane& src, FloatPlane* dst, int a, int b) {
  if (!src.data || !dst->data) return;
  const int w = src.width;
  const int h = src.height;
  const int rows = std::min(b, h);
  const int cols = std::min(a, w);
  if (rows > 0) {
    prim::copy(src.data, src.step, dst->data, dst->step, {w, rows});
    prim::copy(src.row(h - rows), src.step, dst->row(h - rows), dst->step, {w, rows});
  }
  if (cols > 0) {
    prim::copy(src.data, src.step, dst->data, dst->step, {cols, h});
    prim::copy(src.data + (w - cols), src.step, dst->data + (w - cols), dst->step, {cols, h});
  }
}

FloatPlane FloatPlane::view(float* data, int step, prim::Size size) {
  FloatPlane p;
  p.data = data;
  p.step = step;
  p.width = size.width;
  p.height = size.height;
  return p;
}

}  // namespace qv
