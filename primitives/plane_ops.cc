// Float plane arithmetic, fill and copy: plain row loops the compiler vectorises.
#include "primitives/plane_ops.h"

#include <cstddef>
#include <cstring>

#include "primitives/rows.h"

namespace qv::prim {

int set(float value, float* dst, int dstStep, Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = value;
  }
  return kStsOk;
}

int copy(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return copyBytes(src, srcStep, dst, dstStep,
                   {roi.width * static_cast<int>(sizeof(float)), roi.height});
}

int copyBytes(const void* src, int srcStep, void* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    std::memmove(rowAt(dst, dstStep, y), rowAt(src, srcStep, y), static_cast<std::size_t>(roi.width));
  }
  return kStsOk;
}

int mulC(float value, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] *= value;
  }
  return kStsOk;
}

int addC(float value, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] += value;
  }
  return kStsOk;
}

}  // namespace qv::prim
