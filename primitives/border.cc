// Replicated-border copy.
#include "primitives/border.h"

#include <algorithm>
#include <cstring>

#include "primitives/rows.h"

namespace qv::prim {

int copyReplicateBorder(const PlaneView<const unsigned char>& src, const PlaneView<unsigned char>& dst, int top,
                        int left, int pixelBytes) {
  if (int st = checkView(src, pixelBytes); st != kStsOk) return st;
  if (int st = checkView(dst, pixelBytes); st != kStsOk) return st;
  const Size srcSize = src.size(), dstSize = dst.size();
  // src must lie wholly inside dst at its offset. That keeps right from going negative and each
  // copy within its dst row, and a failure here returns before anything is written.
  if (top < 0 || left < 0 || left + srcSize.width > dstSize.width || top + srcSize.height > dstSize.height) {
    return kStsSizeErr;
  }
  const std::ptrdiff_t pb = pixelBytes;
  const int right = dstSize.width - left - srcSize.width;
  for (int y = 0; y < dstSize.height; ++y) {
    // Clamping picks the nearest source row. With top = 2 and 5 source rows, y = 0 to 2 read row
    // 0, y = 3 reads row 1, and y = 6 and beyond read row 4.
    const int sy = std::clamp(y - top, 0, srcSize.height - 1);
    const unsigned char* s = src.row(sy);
    unsigned char* d = dst.row(y);
    for (int x = 0; x < left; ++x) std::memcpy(d + x * pb, s, static_cast<std::size_t>(pb));
    std::memcpy(d + left * pb, s, static_cast<std::size_t>(srcSize.width * pb));
    const unsigned char* last = s + (srcSize.width - 1) * pb;
    unsigned char* tail = d + (left + srcSize.width) * pb;
    for (int x = 0; x < right; ++x) std::memcpy(tail + x * pb, last, static_cast<std::size_t>(pb));
  }
  return kStsOk;
}

}  // namespace qv::prim
