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

// p = op(p) sample by sample.
template <typename Op>
QV_KERNEL_BODY int inPlace(const FloatView& p, Op op) {
  // The status comes back before any sample is written. The step is tested only for views of more
  // than one row, so a single row passes with any step.
  if (int st = checkView(p); st != kStsOk) return st;
  for (int y = 0; y < p.height; ++y) {
    float* __restrict d = p.row(y);
    for (int x = 0; x < p.width; ++x) d[x] = op(d[x]);
  }
  return kStsOk;
}

// dst = op(a, b) sample by sample; dst may be a or b.
template <typename Op>
QV_KERNEL_BODY int binary(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst, Op op) {
  // The loops run to dst's width and height for all three views, so a smaller a or b would be read
  // past its end. This test comes first: a size mismatch is reported even when a pointer is null
  // too.
  if (int st = checkSameSize(dst, a, b); st != kStsOk) return st;
  if (int st = checkView(a); st != kStsOk) return st;
  if (int st = checkView(b); st != kStsOk) return st;
  if (int st = checkView(dst); st != kStsOk) return st;
  for (int y = 0; y < dst.height; ++y) {
    const float* ra = a.row(y);
    const float* rb = b.row(y);
    // No __restrict here, because d may be the same row as ra or rb. That works in place since
    // sample x is read before it is written and is not needed again; views overlapping at an
    // offset would read results already stored.
    float* d = dst.row(y);
    for (int x = 0; x < dst.width; ++x) d[x] = op(ra[x], rb[x]);
  }
  return kStsOk;
}

// The lambda ignores the old sample, so the result does not depend on what dst held.
QV_KERNEL_BODY int setBody(float value, const FloatView& dst) {
  return inPlace(dst, [value](float) { return value; });
}
QV_KERNEL_BODY int mulCBody(float value, const FloatView& srcDst) {
  return inPlace(srcDst, [value](float v) { return v * value; });
}
QV_KERNEL_BODY int addCBody(float value, const FloatView& srcDst) {
  return inPlace(srcDst, [value](float v) { return v + value; });
}
// Written as v < lo so that a NaN sample, for which the comparison is false, stays NaN instead of
// becoming lo.
QV_KERNEL_BODY int maxCBody(float lo, const FloatView& srcDst) {
  return inPlace(srcDst, [lo](float v) { return v < lo ? lo : v; });
}
// As in maxCBody, a NaN sample passes through unchanged.
QV_KERNEL_BODY int minCBody(float hi, const FloatView& srcDst) {
  return inPlace(srcDst, [hi](float v) { return v > hi ? hi : v; });
}
// The lower bound is applied first, so hi wins if the bounds cross: with lo 5 and hi 2, a sample
// of 3 becomes 5 and then 2. NaN fails both comparisons and is kept.
QV_KERNEL_BODY int clampBody(float lo, float hi, const FloatView& srcDst) {
  return inPlace(srcDst, [lo, hi](float v) {
    const float c = v < lo ? lo : v;
    return c > hi ? hi : c;
  });
}

QV_KERNEL_BODY int subBody(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst) {
  return binary(a, b, dst, [](float p, float q) { return p - q; });
}
// srcDst is passed both as the left operand and as the destination, which relies on binary
// accepting dst equal to a.
QV_KERNEL_BODY int addBody(const ConstFloatView& src, const FloatView& srcDst) {
  return binary(srcDst, src, srcDst, [](float p, float q) { return p + q; });
}
QV_KERNEL_BODY int mulBody(const ConstFloatView& src, const FloatView& srcDst) {
  return binary(srcDst, src, srcDst, [](float p, float q) { return p * q; });
}
// The operand order matters here: srcDst is the dividend and src the divisor. Zero divisors are
// not reported in the status; under IEEE arithmetic 1 / 0 gives infinity and 0 / 0 gives NaN.
QV_KERNEL_BODY int divBody(const ConstFloatView& src, const FloatView& srcDst) {
  return binary(srcDst, src, srcDst, [](float p, float q) { return p / q; });
}
QV_KERNEL_BODY int absDiffBody(const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst) {
  return binary(a, b, dst, [](float p, float q) {
    return std::fabs(p - q);  // q - p is exactly -(p - q); no branch, so it vectorises
  });
}

// Sums of whole numbers stay exact in a float up to 2^24, so an accumulator started at 0 takes
// 65793 samples of 255 (16777215) without rounding.
QV_KERNEL_BODY int accumulateBody(const PlaneView<const std::uint8_t>& src, const FloatView& acc) {
  if (int st = checkSameSize(acc, src); st != kStsOk) return st;
  if (int st = checkView(src); st != kStsOk) return st;
  if (int st = checkView(acc); st != kStsOk) return st;
  for (int y = 0; y < acc.height; ++y) {
    // 8-bit types may alias anything in C++, so without __restrict the compiler would have to
    // assume that a store to d can change s. The source bytes must therefore not lie inside acc's
    // rows.
    const std::uint8_t* __restrict s = src.row(y);
    float* __restrict d = acc.row(y);
    for (int x = 0; x < acc.width; ++x) d[x] += static_cast<float>(s[x]);
  }
  return kStsOk;
}

}  // namespace

QV_ISA_VARIANTS(int, set, setBody, (float value, const FloatView& dst), (value, dst))
QV_ISA_VARIANTS(int, mulC, mulCBody, (float value, const FloatView& srcDst), (value, srcDst))
QV_ISA_VARIANTS(int, addC, addCBody, (float value, const FloatView& srcDst), (value, srcDst))
QV_ISA_VARIANTS(int, sub, subBody, (const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst),
                (a, b, dst))
QV_ISA_VARIANTS(int, add, addBody, (const ConstFloatView& src, const FloatView& srcDst), (src, srcDst))
QV_ISA_VARIANTS(int, mul, mulBody, (const ConstFloatView& src, const FloatView& srcDst), (src, srcDst))
QV_ISA_VARIANTS(int, div, divBody, (const ConstFloatView& src, const FloatView& srcDst), (src, srcDst))
QV_ISA_VARIANTS(int, absDiff, absDiffBody, (const ConstFloatView& a, const ConstFloatView& b, const FloatView& dst),
                (a, b, dst))
QV_ISA_VARIANTS(int, accumulate, accumulateBody, (const PlaneView<const std::uint8_t>& src, const FloatView& acc),
                (src, acc))
QV_ISA_VARIANTS(int, maxC, maxCBody, (float lo, const FloatView& srcDst), (lo, srcDst))
QV_ISA_VARIANTS(int, minC, minCBody, (float hi, const FloatView& srcDst), (hi, srcDst))
QV_ISA_VARIANTS(int, clamp, clampBody, (float lo, float hi, const FloatView& srcDst), (lo, hi, srcDst))

int copy(const ConstFloatView& src, const FloatView& dst) {
  // The sizes are compared in samples, before the widths are turned into bytes.
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  // Only the widths are scaled, since steps are in bytes already: a row of 100 floats becomes 400
  // bytes. Null pointers, empty sizes and short steps are left for copyBytes to report.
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
    // memmove allows the source row and the destination row to share bytes, which memcpy does not.
    // Just width bytes are moved, so the padding up to the step keeps its contents.
    std::memmove(dst.row(y), src.row(y), static_cast<std::size_t>(dst.width));
  }
  return kStsOk;
}

}  // namespace qv::prim
