// newPlane<T>: a w x h plane that the caller cannot do without; MemoryException when the
// plane allocator has no memory for it. A plane of no samples has no storage and is no
// failure.
#pragma once

#include "image/exceptions.h"
#include "primitives/plane.h"

namespace qv {

template <typename T>
prim::Plane<T> newPlane(int w, int h) {
  prim::Plane<T> p(w, h);
  if (!p && static_cast<long long>(w) * h != 0) throw MemoryException();
  return p;
}

}  // namespace qv
