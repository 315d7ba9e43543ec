// IMG<T,N>: an owned image of N interleaved channels with a region of interest and a guard
// row below the last row that is checked when the image dies.
// GIMG<T> (one channel) and IMG3<T> (three channels) are the forms callers construct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "image/exceptions.h"
#include "primitives/plane.h"
#include "primitives/plane_alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qv {

template <typename T>
struct GuardValue;
template <>
struct GuardValue<unsigned char> {
  static unsigned char get() { return 0x6D; }
};
template <>
struct GuardValue<unsigned short> {
  static unsigned short get() { return 0x6D6F; }
};
template <>
struct GuardValue<float> {
  static float get() {
    const std::uint32_t bits = 0x6D676EFFu;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

template <typename T, int N>
class IMG {
 public:
  static constexpr int kPixelBytes = N * static_cast<int>(sizeof(T));

  // Storage for height + 1 rows: from the plane allocator, else from the general heap
  // with the step grown by 16 bytes; when both fail, throws 112, 113 or 102 by size.
  IMG(int w, int h) : width(w), height(h), roiWidth(w), roiHeight(h) {
    const std::int64_t rowBytes = static_cast<std::int64_t>(w) * kPixelBytes;
    const int rowArg = rowBytes > INT32_MAX ? -1 : static_cast<int>(rowBytes);
    int kitStep = 0;
    void* block = prim::planeAlloc(rowArg, h + 1, &kitStep);
    if (block) {
      step = kitStep;
      fromKit = true;
    } else {
      step = kitStep / 16 * 16 + 16;
      const std::int64_t rows = static_cast<std::int64_t>(h) + 1;
      if (rows > 0 && step >= rowBytes) {
        block = prim::heapAlloc(static_cast<std::size_t>(step) * static_cast<std::size_t>(rows));
      }
      fromKit = false;
      if (!block) throwCode(w > 3000 ? kErrStorageWide : h > 3000 ? kErrStorageTall : kErrStorage);
    }
    data = static_cast<T*>(block);
    origin = data;
    T* guard = guardRow();
    const T g = GuardValue<T>::get();
    for (int i = 0; i < width; ++i) guard[i] = g;
  }

  IMG(const IMG&) = delete;
  IMG& operator=(const IMG&) = delete;

  // Moves the region of interest by (dx, dy) pixels; it shrinks by as much. Unchecked.
  virtual void shiftOrigin(int dx, int dy) {
    origin =
        reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(origin) + static_cast<std::ptrdiff_t>(dx) * kPixelBytes +
                             static_cast<std::ptrdiff_t>(dy) * step);
    roiWidth -= dx;
    roiHeight -= dy;
  }

  virtual void resetRoi() {
    origin = data;
    roiWidth = width;
    roiHeight = height;
  }

  // Throws 103 when the guard row was overwritten; the storage is then kept, since the
  // overrun may have reached past the block. While another exception is unwinding the
  // stack a throw would terminate the process, so the damage is only left unreleased.
  virtual ~IMG() noexcept(false) {
    if (!data) return;
    if (!guardIntact()) {
#if defined(__SANITIZE_ADDRESS__)
      __lsan_ignore_object(data);  // kept on purpose, see above
#endif
      if (std::uncaught_exceptions() > unwinding_) return;
      throwCode(kErrGuardRow);
    }
    if (fromKit) {
      prim::planeFree(data);
    } else {
      prim::heapFree(data);
    }
  }

  T* row(int y) const { return prim::rowAt(data, step, y); }
  // Row y of the region of interest, from its first pixel.
  T* roiRow(int y) const { return prim::rowAt(origin, step, y); }
  T* guardRow() const { return row(height); }
  // The region of interest as a view; its width counts pixels of N samples.
  prim::PlaneView<T> view() const { return {origin, step, roiWidth, roiHeight}; }

  bool guardIntact() const {
    const T* guard = guardRow();
    const T g = GuardValue<T>::get();
    for (int i = 0; i < width; ++i) {
      if (std::memcmp(&guard[i], &g, sizeof(T)) != 0) return false;
    }
    return true;
  }

  T* data = nullptr;
  bool fromKit = false;
  T* origin = nullptr;
  int step = 0;
  int width = 0;
  int height = 0;
  int roiWidth = 0;
  int roiHeight = 0;

 private:
  int unwinding_ = std::uncaught_exceptions();
};

template <typename T>
class GIMG : public IMG<T, 1> {
 public:
  using IMG<T, 1>::IMG;
};

template <typename T>
class IMG3 : public IMG<T, 3> {
 public:
  using IMG<T, 3>::IMG;
};

}  // namespace qv
