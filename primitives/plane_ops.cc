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

// The operations on views: sizes checked, then the row loops above.
QV_KERNEL_BODY int setView(float value, const FloatView& dst) { return setBody(value, dst.data, dst.step, dst.size()); }
QV_KERNEL_BODY int mulCView(float value, const FloatView& srcDst) {
  return mulCBody(value, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int addCView(float value, const FloatView& srcDst) {
  return addCBody(value, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int subView(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst) {
  if (int st = checkSameSize(dst, a, b); st != kStsOk) return st;
  return subBody(a.data, a.step, b.data, b.step, dst.data, dst.step, dst.size());
}
QV_KERNEL_BODY int addView(const ConstFloatView& src, const FloatView& srcDst) {
  if (int st = checkSameSize(srcDst, src); st != kStsOk) return st;
  return addBody(src.data, src.step, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int mulView(const ConstFloatView& src, const FloatView& srcDst) {
  if (int st = checkSameSize(srcDst, src); st != kStsOk) return st;
  return mulBody(src.data, src.step, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int divView(const ConstFloatView& src, const FloatView& srcDst) {
  if (int st = checkSameSize(srcDst, src); st != kStsOk) return st;
  return divBody(src.data, src.step, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int absDiffView(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst) {
  if (int st = checkSameSize(dst, a, b); st != kStsOk) return st;
  return absDiffBody(a.data, a.step, b.data, b.step, dst.data, dst.step, dst.size());
}
QV_KERNEL_BODY int accumulateView(const PlaneView<const std::uint8_t>& src, const FloatView& acc) {
  if (int st = checkSameSize(acc, src); st != kStsOk) return st;
  return accumulateBody(src.data, src.step, acc.data, acc.step, acc.size());
}
QV_KERNEL_BODY int maxCView(float lo, const FloatView& srcDst) {
  return maxCBody(lo, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int minCView(float hi, const FloatView& srcDst) {
  return minCBody(hi, srcDst.data, srcDst.step, srcDst.size());
}
QV_KERNEL_BODY int clampView(float lo, float hi, const FloatView& srcDst) {
  return clampBody(lo, hi, srcDst.data, srcDst.step, srcDst.size());
}

}  // namespace

QV_ISA_VARIANTS(int, set, setView, (float value, const FloatView& dst), (value, dst))
QV_ISA_VARIANTS(int, mulC, mulCView, (float value, const FloatView& srcDst), (value, srcDst))
QV_ISA_VARIANTS(int, addC, addCView, (float value, const FloatView& srcDst), (value, srcDst))
QV_ISA_VARIANTS(int, sub, subView, (const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst),
                (a, b, dst))
QV_ISA_VARIANTS(int, add, addView, (const ConstFloatView& src, const FloatView& srcDst), (src, srcDst))
QV_ISA_VARIANTS(int, mul, mulView, (const ConstFloatView& src, const FloatView& srcDst), (src, srcDst))
QV_ISA_VARIANTS(int, div, divView, (const ConstFloatView& src, const FloatView& srcDst), (src, srcDst))
QV_ISA_VARIANTS(int, absDiff, absDiffView, (const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst),
                (a, b, dst))
QV_ISA_VARIANTS(int, accumulate, accumulateView, (const PlaneView<const std::uint8_t>& src, const FloatView& acc),
                (src, acc))
QV_ISA_VARIANTS(int, maxC, maxCView, (float lo, const FloatView& srcDst), (lo, srcDst))
QV_ISA_VARIANTS(int, minC, minCView, (float hi, const FloatView& srcDst), (hi, srcDst))
QV_ISA_VARIANTS(int, clamp, clampView, (float lo, float hi, const FloatView& srcDst), (lo, hi, srcDst))

int copy(const ConstFloatView& src, const FloatView& dst) {
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  return copyBytes(
      {reinterpret_cast<const std::uint8_t*>(src.data), src.step, src.width * static_cast<int>(sizeof(float)),
       src.height},
      {reinterpret_cast<std::uint8_t*>(dst.data), dst.step, dst.width * static_cast<int>(sizeof(float)), dst.height});
}

int copyBytes(const PlaneView<const std::uint8_t>& src, const PlaneView<std::uint8_t>& dst) {
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  if (int st = checkView(src); st != kStsOk) return st;
  if (int st = checkView(dst); st != kStsOk) return st;
  for (int y = 0; y < dst.height; ++y) {
    std::memmove(dst.row(y), src.row(y), static_cast<std::size_t>(dst.width));
  }
  return kStsOk;
}

}  // namespace qv::prim
