// Failure plans for the library's allocators (primitives/plane_alloc.h) for the life of
// the object: set on making it or by plane() and heap(), and cleared after it however the
// test leaves, so that no plan outlives its test.
#pragma once

#include "primitives/plane_alloc.h"

namespace qv::test {

class FailingAllocations {
 public:
  FailingAllocations() = default;
  ~FailingAllocations() { clear(); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // The next `count` requests after `skip` successful ones fail.
  FailingAllocations& plane(int skip, int count) {
    prim::failPlaneAllocs(skip, count);
    return *this;
  }
  FailingAllocations& heap(int skip, int count) {
    prim::failHeapAllocs(skip, count);
    return *this;
  }
  static void clear() {
    prim::failPlaneAllocs(0, 0);
    prim::failHeapAllocs(0, 0);
  }
};

}  // namespace qv::test
