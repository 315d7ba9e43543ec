// Row addressing and argument checks shared by the plane operations (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/plane.h"
#include "primitives/size.h"

namespace qv::prim {

// Samples in host memory may sit at any byte address (rows of any step), so multi-byte
// samples are read and written through memcpy, which compiles to plain unaligned moves.
template <typename T>
inline T loadSample(const T* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void storeSample(T* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// kStsOk when ptr, step and roi describe a usable plane of elements of elemBytes bytes.
inline int checkPlane(const void* ptr, int step, Size roi, std::size_t elemBytes) {
  if (!ptr) return kStsNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return kStsSizeErr;
  if (static_cast<std::int64_t>(step) < static_cast<std::int64_t>(roi.width) * static_cast<std::int64_t>(elemBytes) &&
      roi.height > 1) {
    return kStsStepErr;
  }
  return kStsOk;
}

// checkPlane for a view of `channels` interleaved samples per element.
template <typename T>
inline int checkView(const PlaneView<T>& v, int channels = 1) {
  return checkPlane(v.data, v.step, v.size(), sizeof(T) * static_cast<std::size_t>(channels));
}

// kStsSizeErr unless every view has the first one's width and height.
template <typename V, typename... Vs>
inline int checkSameSize(const V& first, const Vs&... others) {
  return ((others.width == first.width && others.height == first.height) && ...) ? kStsOk : kStsSizeErr;
}

}  // namespace qv::prim
