// Interleaved <-> planar conversions with integer rounding and saturation.
#include "primitives/convert.h"

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

template <typename T>
QV_KERNEL_BODY int split(const T* src, int srcStep, float* const dst[3], const int dstStep[3], Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 3 * sizeof(T)); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(dst[k], dstStep[k], roi, sizeof(float)); st != kStsOk) return st;
  }
  for (int y = 0; y < roi.height; ++y) {
    const T* __restrict s = rowAt(src, srcStep, y);
    float* __restrict d0 = rowAt(dst[0], dstStep[0], y);
    float* __restrict d1 = rowAt(dst[1], dstStep[1], y);
    float* __restrict d2 = rowAt(dst[2], dstStep[2], y);
    for (int x = 0; x < roi.width; ++x) {
      d0[x] = static_cast<float>(loadSample(s + 3 * x));
      d1[x] = static_cast<float>(loadSample(s + 3 * x + 1));
      d2[x] = static_cast<float>(loadSample(s + 3 * x + 2));
    }
  }
  return kStsOk;
}

template <typename T>
QV_KERNEL_BODY int merge(const float* const src[3], const int srcStep[3], T* dst, int dstStep, Size roi, float hi) {
  if (int st = checkPlane(dst, dstStep, roi, 3 * sizeof(T)); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(src[k], srcStep[k], roi, sizeof(float)); st != kStsOk) return st;
  }
  for (int y = 0; y < roi.height; ++y) {
    const float* __restrict s0 = rowAt(src[0], srcStep[0], y);
    const float* __restrict s1 = rowAt(src[1], srcStep[1], y);
    const float* __restrict s2 = rowAt(src[2], srcStep[2], y);
    T* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      storeSample(d + 3 * x, static_cast<T>(roundSat(s0[x], hi)));
      storeSample(d + 3 * x + 1, static_cast<T>(roundSat(s1[x], hi)));
      storeSample(d + 3 * x + 2, static_cast<T>(roundSat(s2[x], hi)));
    }
  }
  return kStsOk;
}

QV_KERNEL_BODY int mergeTrunc(const float* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep,
                              Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, 3); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(src[k], srcStep[k], roi, sizeof(float)); st != kStsOk) return st;
  }
  const auto trunc255 = [](float v) {
    const float c = v > 0.f ? (v < 255.f ? v : 255.f) : 0.f;
    return static_cast<std::uint8_t>(static_cast<int>(c));
  };
  for (int y = 0; y < roi.height; ++y) {
    const float* __restrict s0 = rowAt(src[0], srcStep[0], y);
    const float* __restrict s1 = rowAt(src[1], srcStep[1], y);
    const float* __restrict s2 = rowAt(src[2], srcStep[2], y);
    std::uint8_t* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      d[3 * x] = trunc255(s0[x]);
      d[3 * x + 1] = trunc255(s1[x]);
      d[3 * x + 2] = trunc255(s2[x]);
    }
  }
  return kStsOk;
}

QV_KERNEL_BODY int merge8(const float* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep, Size roi) {
  return merge(src, srcStep, dst, dstStep, roi, 255.f);
}
QV_KERNEL_BODY int merge16(const float* const src[3], const int srcStep[3], std::uint16_t* dst, int dstStep, Size roi) {
  return merge(src, srcStep, dst, dstStep, roi, 65535.f);
}

}  // namespace

#define QV_SPLIT_PARAMS(T) (const T* src, int srcStep, float* const dst[3], const int dstStep[3], Size roi)
QV_ISA_VARIANTS(int, splitC3ToF32, split, QV_SPLIT_PARAMS(std::uint8_t), (src, srcStep, dst, dstStep, roi))
QV_ISA_VARIANTS(int, splitC3ToF32, split, QV_SPLIT_PARAMS(std::uint16_t), (src, srcStep, dst, dstStep, roi))
QV_ISA_VARIANTS(int, splitC3ToF32, split, QV_SPLIT_PARAMS(float), (src, srcStep, dst, dstStep, roi))
#undef QV_SPLIT_PARAMS

QV_ISA_VARIANTS(int, mergeF32ToC3Trunc, mergeTrunc,
                (const float* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep, Size roi),
                (src, srcStep, dst, dstStep, roi))
QV_ISA_VARIANTS(int, mergeF32ToC3, merge8,
                (const float* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep, Size roi),
                (src, srcStep, dst, dstStep, roi))
QV_ISA_VARIANTS(int, mergeF32ToC3, merge16,
                (const float* const src[3], const int srcStep[3], std::uint16_t* dst, int dstStep, Size roi),
                (src, srcStep, dst, dstStep, roi))

}  // namespace qv::prim
