// Transposition in square blocks, so that both the reads and the writes stay in cache.
#include "primitives/transpose.h"

#include <algorithm>

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

QV_KERNEL_BODY int transposeBody(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, {roi.height, roi.width}, sizeof(float)); st != kStsOk) return st;
  constexpr int kBlock = 16;
  for (int y0 = 0; y0 < roi.height; y0 += kBlock) {
    const int y1 = std::min(y0 + kBlock, roi.height);
    for (int x0 = 0; x0 < roi.width; x0 += kBlock) {
      const int x1 = std::min(x0 + kBlock, roi.width);
      for (int x = x0; x < x1; ++x) {
        float* __restrict d = rowAt(dst, dstStep, x);
        for (int y = y0; y < y1; ++y) d[y] = rowAt(src, srcStep, y)[x];
      }
    }
  }
  return kStsOk;
}

}  // namespace

QV_ISA_VARIANTS(int, transpose, transposeBody, (const float* src, int srcStep, float* dst, int dstStep, Size roi),
                (src, srcStep, dst, dstStep, roi))

}  // namespace qv::prim
