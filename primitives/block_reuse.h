// Reuse of per-tile scratch while exports run. Each tile of the artifact removal sizes
// the same large scratch buffers again; the C library may give such blocks back to the
// system when they are freed (the top of its heap trimmed) and fault their pages in again
// for the next tile, which can cost as much as the tile's arithmetic. While a BlockReuse
// scope is alive anywhere in the process, blocks of planes and scratch containers from
// 16 KiB up come from a pool of slabs offered for huge pages, and freed space is handed
// out again. Once the last scope has ended and its blocks are back, the slabs are
// unmapped but for the first 64 MB, kept for the next call. What the pool holds is
// bounded by what the tiles in flight use.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "primitives/plane.h"

namespace qv::prim {

class BlockReuse {
 public:
  BlockReuse();
  ~BlockReuse();
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;
};

// Storage for planes and containers of per-tile scratch, 32-byte aligned, kept for reuse
// as above (blocks of 16 KiB and more; smaller ones the C library keeps well itself).
// nullptr when memory is short. scratchFree takes blocks of either kind, and nullptr.
void* scratchAlloc(std::size_t bytes);
void scratchFree(void* block) noexcept;

template <typename T>
struct ScratchAllocator {
  using value_type = T;
  ScratchAllocator() = default;
  template <typename U>
  ScratchAllocator(const ScratchAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = scratchAlloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { scratchFree(p); }
  template <typename U>
  bool operator==(const ScratchAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// Plane rows from the per-tile scratch.
struct ScratchStorage {
  static void* allocate(int rowBytes, int rows, int* step) {
    *step = planeStep(rowBytes, rows);
    return *step ? scratchAlloc(static_cast<std::size_t>(*step) * static_cast<std::size_t>(rows)) : nullptr;
  }
  static void release(void* block, std::size_t) noexcept { scratchFree(block); }
};

template <typename T>
using ScratchPlane = Plane<T, ScratchStorage>;

// A w x h scratch plane; throws std::bad_alloc when memory is short.
template <typename T>
ScratchPlane<T> newScratchPlane(int w, int h) {
  ScratchPlane<T> plane(w, h);
  if (!plane && w > 0 && h > 0) throw std::bad_alloc();
  return plane;
}

}  // namespace qv::prim
