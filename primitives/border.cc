// Replicated-border copy.
#include "primitives/border.h"

#include <algorithm>
#include <cstring>

#include "primitives/rows.h"

namespace qv::prim {

int copyReplicateBorder(const unsigned char* src, int srcStep, Size srcSize, unsigned char* dst, int dstStep,
                        Size dstSize, int top, int left, int pixelBytes) {
  if (int st = checkPlane(src, srcStep, srcSize, static_cast<std::size_t>(pixelBytes)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, dstSize, static_cast<std::size_t>(pixelBytes)); st != kStsOk) return st;
  if (top < 0 || left < 0 || left + srcSize.width > dstSize.width || top + srcSize.height > dstSize.height) {
    return kStsSizeErr;
  }
  const std::ptrdiff_t pb = pixelBytes;
  const int right = dstSize.width - left - srcSize.width;
  for (int y = 0; y < dstSize.height; ++y) {
    const int sy = std::clamp(y - top, 0, srcSize.height - 1);
    const unsigned char* s = rowAt(src, srcStep, sy);
    unsigned char* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < left; ++x) std::memcpy(d + x * pb, s, static_cast<std::size_t>(pb));
    std::memcpy(d + left * pb, s, static_cast<std::size_t>(srcSize.width * pb));
    const unsigned char* last = s + (srcSize.width - 1) * pb;
    unsigned char* tail = d + (left + srcSize.width) * pb;
    for (int x = 0; x < right; ++x) std::memcpy(tail + x * pb, last, static_cast<std::size_t>(pb));
  }
  return kStsOk;
}

}  // namespace qv::prim
