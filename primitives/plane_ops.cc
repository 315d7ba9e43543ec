// Float plane arithmetic, fill and copy: plain row loops the compiler vectorises, for
// each instruction set.
#include "primitives/plane_ops.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

QV_KERNEL_BODY int setBody(float value, float* dst, int dstStep, Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = value;
  }
  return kStsOk;
}

QV_KERNEL_BODY int mulCBody(float value, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] *= value;
  }
  return kStsOk;
}

QV_KERNEL_BODY int addCBody(float value, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] += value;
  }
  return kStsOk;
}

// dst = op(a, b) element by element; dst may alias a or b.
template <typename Op>
QV_KERNEL_BODY int binary(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi,
                          Op op) {
  if (int st = checkPlane(a, aStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(b, bStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* ra = rowAt(a, aStep, y);
    const float* rb = rowAt(b, bStep, y);
    float* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = op(ra[x], rb[x]);
  }
  return kStsOk;
}

QV_KERNEL_BODY int subBody(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi) {
  return binary(a, aStep, b, bStep, dst, dstStep, roi, [](float p, float q) { return p - q; });
}
QV_KERNEL_BODY int addBody(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
  return binary(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](float p, float q) { return p + q; });
}
QV_KERNEL_BODY int mulBody(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
  return binary(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](float p, float q) { return p * q; });
}
QV_KERNEL_BODY int divBody(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
  return binary(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](float p, float q) { return p / q; });
}
QV_KERNEL_BODY int absDiffBody(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep,
                               Size roi) {
  return binary(a, aStep, b, bStep, dst, dstStep, roi, [](float p, float q) {
    return std::fabs(p - q);  // q - p is exactly -(p - q); no branch, so it vectorises
  });
}

QV_KERNEL_BODY int accumulateBody(const unsigned char* src, int srcStep, float* acc, int accStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(acc, accStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const unsigned char* __restrict s = rowAt(src, srcStep, y);
    float* __restrict d = rowAt(acc, accStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] += static_cast<float>(s[x]);
  }
  return kStsOk;
}

QV_KERNEL_BODY int maxCBody(float lo, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = d[x] < lo ? lo : d[x];
  }
  return kStsOk;
}

QV_KERNEL_BODY int minCBody(float hi, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = d[x] > hi ? hi : d[x];
  }
  return kStsOk;
}

QV_KERNEL_BODY int clampBody(float lo, float hi, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const float v = d[x] < lo ? lo : d[x];
      d[x] = v > hi ? hi : v;
    }
  }
  return kStsOk;
}

}  // namespace

QV_ISA_VARIANTS(int, set, setBody, (float value, float* dst, int dstStep, Size roi), (value, dst, dstStep, roi))
QV_ISA_VARIANTS(int, mulC, mulCBody, (float value, float* srcDst, int srcDstStep, Size roi),
                (value, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, addC, addCBody, (float value, float* srcDst, int srcDstStep, Size roi),
                (value, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, sub, subBody,
                (const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi),
                (a, aStep, b, bStep, dst, dstStep, roi))
QV_ISA_VARIANTS(int, add, addBody, (const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi),
                (src, srcStep, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, mul, mulBody, (const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi),
                (src, srcStep, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, div, divBody, (const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi),
                (src, srcStep, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, absDiff, absDiffBody,
                (const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi),
                (a, aStep, b, bStep, dst, dstStep, roi))
QV_ISA_VARIANTS(int, accumulate, accumulateBody,
                (const unsigned char* src, int srcStep, float* acc, int accStep, Size roi),
                (src, srcStep, acc, accStep, roi))
QV_ISA_VARIANTS(int, maxC, maxCBody, (float lo, float* srcDst, int srcDstStep, Size roi), (lo, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, minC, minCBody, (float hi, float* srcDst, int srcDstStep, Size roi), (hi, srcDst, srcDstStep, roi))
QV_ISA_VARIANTS(int, clamp, clampBody, (float lo, float hi, float* srcDst, int srcDstStep, Size roi),
                (lo, hi, srcDst, srcDstStep, roi))

int copy(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return copyBytes(src, srcStep, dst, dstStep, {roi.width * static_cast<int>(sizeof(float)), roi.height});
}

int copyBytes(const void* src, int srcStep, void* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    std::memmove(rowAt(dst, dstStep, y), rowAt(src, srcStep, y), static_cast<std::size_t>(roi.width));
  }
  return kStsOk;
}

}  // namespace qv::prim
