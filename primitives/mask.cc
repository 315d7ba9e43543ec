// Mask comparisons and masked copy.
#include "primitives/mask.h"

#include "primitives/rows.h"

namespace qv::prim {

int compareLess(const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask, int maskStep, Size roi) {
  if (int st = checkPlane(a, aStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(b, bStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(mask, maskStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* ra = rowAt(a, aStep, y);
    const float* rb = rowAt(b, bStep, y);
    std::uint8_t* __restrict m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x) m[x] = ra[x] < rb[x] ? 255 : 0;
  }
  return kStsOk;
}

int compareLessC(const float* a, int aStep, float c, std::uint8_t* mask, int maskStep, Size roi) {
  if (int st = checkPlane(a, aStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(mask, maskStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* ra = rowAt(a, aStep, y);
    std::uint8_t* __restrict m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x) m[x] = ra[x] < c ? 255 : 0;
  }
  return kStsOk;
}

int copyMasked(const float* src, int srcStep, const std::uint8_t* mask, int maskStep, float* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(mask, maskStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* s = rowAt(src, srcStep, y);
    const std::uint8_t* m = rowAt(mask, maskStep, y);
    float* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = m[x] ? s[x] : d[x];
  }
  return kStsOk;
}

}  // namespace qv::prim
