// Mask comparisons and masked copy.
#include "primitives/mask.h"

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

// Strict comparison: equal values give 0, and so does a NaN on either side, because every ordered
// comparison with NaN is false.
QV_KERNEL_BODY int compareLessBody(const float* a, int aStep, const float* b, int bStep, std::uint8_t* mask,
                                   int maskStep, Size roi) {
  // All three planes are checked before the first write, so a failed check returns its status with
  // the mask untouched.
  if (int st = checkPlane(a, aStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(b, bStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(mask, maskStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* ra = rowAt(a, aStep, y);
    const float* rb = rowAt(b, bStep, y);
    // Bytes may alias any type, so without __restrict the compiler would have to assume that a
    // mask write can change the floats. The mask must therefore not overlap either input.
    std::uint8_t* __restrict m = rowAt(mask, maskStep, y);
    for (int x = 0; x < roi.width; ++x) m[x] = ra[x] < rb[x] ? 255 : 0;
  }
  return kStsOk;
}

// As compareLessBody with one threshold for all pixels; a NaN threshold clears the whole mask.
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

// Any nonzero mask byte selects the source, not just 255; elsewhere dst keeps its value. No
// pointer is __restrict here, so src and dst may be the same plane.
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
      // Unselected pixels are also stored again with their old value, so no other thread may write
      // this region of dst meanwhile.
      const float keep = d[x];  // read and written in every lane: a blend, not a branch
      d[x] = m[x] ? s[x] : keep;
    }
  }
  return kStsOk;
}

QV_KERNEL_BODY int compareLessView(const PlaneView<const float>& a, const PlaneView<const float>& b,
                                   const PlaneView<std::uint8_t>& mask) {
  // The body receives a single size, taken from the mask, and applies it to every plane; unequal
  // planes have to be refused before that.
  if (int st = checkSameSize(mask, a, b); st != kStsOk) return st;
  return compareLessBody(a.data, a.step, b.data, b.step, mask.data, mask.step, mask.size());
}
QV_KERNEL_BODY int compareLessCView(const PlaneView<const float>& a, float c, const PlaneView<std::uint8_t>& mask) {
  if (int st = checkSameSize(mask, a); st != kStsOk) return st;
  return compareLessCBody(a.data, a.step, c, mask.data, mask.step, mask.size());
}
QV_KERNEL_BODY int copyMaskedView(const PlaneView<const float>& src, const PlaneView<const std::uint8_t>& mask,
                                  const PlaneView<float>& dst) {
  // The size comes from dst here, and the mask must match it as well as src.
  if (int st = checkSameSize(dst, src, mask); st != kStsOk) return st;
  return copyMaskedBody(src.data, src.step, mask.data, mask.step, dst.data, dst.step, dst.size());
}

}  // namespace

// Each use lists the parameters twice, first with their types and then as call arguments, so a
// signature change has to be made in both lists and in the View function named beside them.
QV_ISA_VARIANTS(int, compareLess, compareLessView,
                (const PlaneView<const float>& a, const PlaneView<const float>& b, const PlaneView<std::uint8_t>& mask),
                (a, b, mask))
QV_ISA_VARIANTS(int, compareLessC, compareLessCView,
                (const PlaneView<const float>& a, float c, const PlaneView<std::uint8_t>& mask), (a, c, mask))
QV_ISA_VARIANTS(int, copyMasked, copyMaskedView,
                (const PlaneView<const float>& src, const PlaneView<const std::uint8_t>& mask,
                 const PlaneView<float>& dst),
                (src, mask, dst))

}  // namespace qv::prim
