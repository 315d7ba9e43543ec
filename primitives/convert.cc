// Interleaved <-> planar conversions with integer rounding and saturation.
#include "primitives/convert.h"

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

// Samples are widened without scaling, so an 8-bit 255 becomes 255.f; 8-bit and 16-bit values are
// exact as floats. The source and all three planes are checked before the first write, so a failed
// check leaves dst as it was.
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

// hi has to fit in T and stay below 2^23: roundSat clamps to it, and the cast to T then receives a
// whole number in range.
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
      // Saturation comes before the cast, since converting an out-of-range float to an integer
      // type is undefined. With hi = 255, 2.5 gives 2, 3.5 gives 4, 300 gives 255 and -7 gives 0.
      storeSample(d + 3 * x, static_cast<T>(roundSat(s0[x], hi)));
      storeSample(d + 3 * x + 1, static_cast<T>(roundSat(s1[x], hi)));
      storeSample(d + 3 * x + 2, static_cast<T>(roundSat(s2[x], hi)));
    }
  }
  return kStsOk;
}

// Differs from merge in dropping the fraction: 254.9 gives 254 here, where merge rounds it to 255.
QV_KERNEL_BODY int mergeTrunc(const float* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep,
                              Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, 3); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(src[k], srcStep[k], roi, sizeof(float)); st != kStsOk) return st;
  }
  const auto trunc255 = [](float v) {
    // NaN fails v > 0.f and so takes the 0 branch. Testing v < 0.f first instead would send NaN on
    // to the second comparison and out as 255.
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

// The conversions on views: src (pixels of three samples) and the three planes of the
// same size.
template <typename T>
QV_KERNEL_BODY int splitView(const PlaneView<const T>& src, const PlaneView<float>* dst) {
  // The sizes are compared here because split receives a single roi, taken from src, for all four
  // buffers. A smaller plane would otherwise be written past its end.
  if (int st = checkSameSize(src, dst[0], dst[1], dst[2]); st != kStsOk) return st;
  float* const planes[3] = {dst[0].data, dst[1].data, dst[2].data};
  const int steps[3] = {dst[0].step, dst[1].step, dst[2].step};
  return split(src.data, src.step, planes, steps, src.size());
}

// Shared by the three merges: unpacks the views into the pointer and step arrays they take and
// passes dst's size as the common roi. Merge is any callable with that argument list returning a
// status.
template <typename T, typename Merge>
QV_KERNEL_BODY int mergeView(const PlaneView<const float>* src, const PlaneView<T>& dst, Merge merge) {
  if (int st = checkSameSize(dst, src[0], src[1], src[2]); st != kStsOk) return st;
  const float* const planes[3] = {src[0].data, src[1].data, src[2].data};
  const int steps[3] = {src[0].step, src[1].step, src[2].step};
  return merge(planes, steps, dst.data, dst.step, dst.size());
}
QV_KERNEL_BODY int mergeTruncView(const PlaneView<const float>* src, const PlaneView<std::uint8_t>& dst) {
  // The lambda gives mergeView a callable type of its own, so the callee is fixed at compile time
  // and can be inlined into each instruction-set variant, which a plain function pointer would
  // make harder.
  return mergeView(src, dst, [](auto... a) { return mergeTrunc(a...); });
}
QV_KERNEL_BODY int merge8View(const PlaneView<const float>* src, const PlaneView<std::uint8_t>& dst) {
  return mergeView(src, dst, [](auto... a) { return merge8(a...); });
}
QV_KERNEL_BODY int merge16View(const PlaneView<const float>* src, const PlaneView<std::uint16_t>& dst) {
  return mergeView(src, dst, [](auto... a) { return merge16(a...); });
}

}  // namespace

#define QV_SPLIT_PARAMS(T) (const PlaneView<const T>& src, const PlaneView<float> dst[3])
// The three uses share one name, so their generated variants are overloads too. The macro names
// the function type explicitly in isaVariant<ret params>, which selects the matching overload when
// the addresses are taken.
QV_ISA_VARIANTS(int, splitC3ToF32, splitView, QV_SPLIT_PARAMS(std::uint8_t), (src, dst))
QV_ISA_VARIANTS(int, splitC3ToF32, splitView, QV_SPLIT_PARAMS(std::uint16_t), (src, dst))
QV_ISA_VARIANTS(int, splitC3ToF32, splitView, QV_SPLIT_PARAMS(float), (src, dst))
#undef QV_SPLIT_PARAMS

QV_ISA_VARIANTS(int, mergeF32ToC3Trunc, mergeTruncView,
                (const PlaneView<const float> src[3], const PlaneView<std::uint8_t>& dst), (src, dst))
QV_ISA_VARIANTS(int, mergeF32ToC3, merge8View,
                (const PlaneView<const float> src[3], const PlaneView<std::uint8_t>& dst), (src, dst))
QV_ISA_VARIANTS(int, mergeF32ToC3, merge16View,
                (const PlaneView<const float> src[3], const PlaneView<std::uint16_t>& dst), (src, dst))

}  // namespace qv::prim
