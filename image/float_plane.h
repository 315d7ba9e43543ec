// FloatPlane: a plain single-channel float plane (no guard row, no heap fallback) and the
// free operations over it. Its owner releases it on every path out.
#pragma once

#include <cstddef>

#include "primitives/size.h"

namespace qv {

struct FloatPlane {
  float* data = nullptr;  // sample (x, y) at data + y * step bytes + 4x; null without storage
  int step = 0;           // bytes from one row to the next; 0 without storage
  int width = 0;
  int height = 0;

  float* row(int y) const {
    return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(data) + static_cast<std::ptrdiff_t>(y) * step);
  }

  // Storage for w x h samples from the plane allocator; none when w * h is 0.
  // Throws MemoryException when the allocator fails (the plane keeps its size, no storage).
  static void create(FloatPlane* p, int w, int h);
  static void release(FloatPlane* p);
  // Keeps the samples when the plane already is w x h, else re-creates it.
  static void ensureSize(FloatPlane* p, int w, int h);
  // Resizes dst to src's size when they differ, then copies every sample.
  static void copyFrom(const FloatPlane& src, FloatPlane* dst);
  static void fill(FloatPlane* p, float value);
  // Copies the top and bottom b rows, then the left and right a columns; same sizes.
  static void copyFrame(const FloatPlane& src, FloatPlane* dst, int a, int b);
  // A plane over existing storage; it owns nothing and must not be released.
  static FloatPlane view(float* data, int step, prim::Size size);
};

// Owns a FloatPlane for one scope: created at w x h (MemoryException when that fails),
// released on every way out.
class ScopedFloatPlane {
 public:
  ScopedFloatPlane() = default;
  ScopedFloatPlane(int w, int h) { FloatPlane::create(&plane_, w, h); }
  ScopedFloatPlane(const ScopedFloatPlane&) = delete;
  ScopedFloatPlane& operator=(const ScopedFloatPlane&) = delete;
  ~ScopedFloatPlane() { FloatPlane::release(&plane_); }
  FloatPlane& operator*() { return plane_; }
  FloatPlane* operator->() { return &plane_; }
  FloatPlane* get() { return &plane_; }

 private:
  FloatPlane plane_;
};

}  // namespace qv
