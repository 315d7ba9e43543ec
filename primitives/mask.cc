// Mask comparisons and masked copy.
#include "primitives/mask.h"

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

QV_KERNEL_BODY int compareLessBody(const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask,
                                   int maskStep, Size roi) {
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

QV_KERNEL_BODY int compareLessCBody(const float* a, int aStep, float c, std::uint8_t* mask, int maskStep, Size roi) {
  if (int st = checkPlane(a, aStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(mask, maskStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* ra = rowAt(a, aStep, y);
    std::uint8_t* __restrict m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x) m[x] = ra[x] < c ? 255 : 0;
  }
  return kStsOk;
}

QV_KERNEL_BODY int copyMaskedBody(const float* src, int srcStep, const std::uint8_t* mask, int maskStep, float* dst,
                                  int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(mask, maskStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* s = rowAt(src, srcStep, y);
    const std::uint8_t* m = rowAt(mask, maskStep, y);
    float* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const float keep = d[x];  // read and written in every lane: a blend, not a branch
      d[x] = m[x] ? s[x] : keep;
    }
  }
  return kStsOk;
}

}  // namespace

QV_ISA_VARIANTS(int, compareLess, compareLessBody,
                (const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask, int maskStep, Size roi),
                (a, aStep, b, bStep, mask, maskStep, roi))
QV_ISA_VARIANTS(int, compareLessC, compareLessCBody,
                (const float* a, int aStep, float c, std::uint8_t* mask, int maskStep, Size roi),
                (a, aStep, c, mask, maskStep, roi))
QV_ISA_VARIANTS(int, copyMasked, copyMaskedBody,
                (const float* src, int srcStep, const std::uint8_t* mask, int maskStep, float* dst, int dstStep,
                 Size roi),
                (src, srcStep, mask, maskStep, dst, dstStep, roi))

}  // namespace qv::prim
