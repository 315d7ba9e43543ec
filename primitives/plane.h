// Plane<T>: one plane of T samples owned for its scope: rows 32-byte aligned and step()
// bytes apart, sample (x, y) at row(y)[x]. Move-only; its storage is released on every
// way out. Without storage (a size of 0, or memory short) data() is null, and what that
// means is the owner's call. Its rows come from the plane allocator, or from another
// Storage with the same two calls (the per-tile scratch, for one).
// PlaneView<T>: rows seen without owning them, what the plane operations take: width x
// height samples (pixels, for operations on interleaved channels) from `data`, rows `step`
// bytes apart.
#pragma once

#include <climits>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "primitives/plane_alloc.h"
#include "primitives/size.h"

namespace qv::prim {

// Row y of a plane whose rows are `step` bytes apart, from its first row.
template <typename T>
inline T* rowAt(T* base, int step, int y) {
  using Byte = std::conditional_t<std::is_const_v<T>, const unsigned char, unsigned char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(y) * step);
}

template <typename T>
struct PlaneView {
  T* data = nullptr;  // sample (x, y) at data + y * step bytes + x samples; null without storage
  int step = 0;       // bytes from one row to the next; 0 without storage
  int width = 0;
  int height = 0;

  T* row(int y) const { return rowAt(data, step, y); }
  T* at(int x, int y) const { return row(y) + x; }
  Size size() const { return {width, height}; }
  // The w x h rectangle whose first sample is (x, y) of this one. It may lie partly
  // outside this view, in margins its owner keeps (filters read such margins).
  PlaneView rect(int x, int y, int w, int h) const { return {at(x, y), step, w, h}; }
  operator PlaneView<const T>() const requires(!std::is_const_v<T>) { return {data, step, width, height}; }
};

// A view of size.width x size.height samples from `data`, rows `step` bytes apart.
template <typename T>
PlaneView<T> viewOf(T* data, int step, Size size) {
  return {data, step, size.width, size.height};
}

// The plane allocator's rows (planeAlloc, planeFree).
struct PlaneStorage {
  static void* allocate(int rowBytes, int rows, int* step) { return planeAlloc(rowBytes, rows, step); }
  static void release(void* block, std::size_t /*bytes*/) noexcept { planeFree(block); }
};

template <typename T, typename Storage = PlaneStorage>
class Plane {
 public:
  Plane() = default;
  Plane(int width, int height) : width_(width), height_(height) {
    if (width > 0 && height > 0 && static_cast<std::size_t>(width) <= INT_MAX / sizeof(T)) {
      data_ = static_cast<T*>(Storage::allocate(width * static_cast<int>(sizeof(T)), height, &step_));
    }
  }
  Plane(Plane&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        step_(std::exchange(other.step_, 0)),
        width_(std::exchange(other.width_, 0)),
        height_(std::exchange(other.height_, 0)) {}
  Plane& operator=(Plane&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      step_ = std::exchange(other.step_, 0);
      width_ = std::exchange(other.width_, 0);
      height_ = std::exchange(other.height_, 0);
    }
    return *this;
  }
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane() { release(); }

  explicit operator bool() const { return data_ != nullptr; }
  T* data() const { return data_; }
  int step() const { return step_; }
  int width() const { return width_; }
  int height() const { return height_; }
  T* row(int y) const { return rowAt(data_, step_, y); }
  T* at(int x, int y) const { return row(y) + x; }
  PlaneView<T> view() const { return {data_, step_, width_, height_}; }

 private:
  void release() noexcept {
    if (data_) Storage::release(data_, static_cast<std::size_t>(step_) * static_cast<std::size_t>(height_));
  }

  T* data_ = nullptr;
  int step_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qv::prim
