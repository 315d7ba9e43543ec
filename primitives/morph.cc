// 3 x 3 maximum and minimum: a vertical pass of three rows, then three columns.
#include "primitives/morph.h"

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

// Each output sample folds its 3 x 3 neighbourhood with pick, which the callers pass as a lambda
// for larger-of-two or smaller-of-two. Both lambdas return their second argument when the
// comparison is false, so a NaN is dropped at the next pick, and the result is NaN just when the
// last sample folded, c[x + 1], is one.
template <typename Pick>
QV_KERNEL_BODY int filter3x3(const float* src, int srcStep, float* dst, int dstStep, Size roi, Pick pick) {
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    // Row -1 is read for y = 0 and row height for the last y, and columns -1 and width likewise.
    // checkPlane covers the region alone, so the margin is the caller's duty: a 4 x 3 region reads
    // columns -1 to 4 of rows -1 to 3.
    const float* a = rowAt(src, srcStep, y - 1);
    const float* b = rowAt(src, srcStep, y);
    const float* c = rowAt(src, srcStep, y + 1);
    // The __restrict promise rules out filtering in place, since row y of the source is still
    // needed for output row y + 1.
    float* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const float l = pick(pick(a[x - 1], b[x - 1]), c[x - 1]);
      const float m = pick(pick(a[x], b[x]), c[x]);
      const float r = pick(pick(a[x + 1], b[x + 1]), c[x + 1]);
      d[x] = pick(pick(l, m), r);
    }
  }
  return kStsOk;
}

QV_KERNEL_BODY int maxBody(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return filter3x3(src, srcStep, dst, dstStep, roi, [](float p, float q) { return p > q ? p : q; });
}
QV_KERNEL_BODY int minBody(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return filter3x3(src, srcStep, dst, dstStep, roi, [](float p, float q) { return p < q ? p : q; });
}

// maxBody receives a single Size, so the two views must be compared here, before src's own width
// and height are lost.
QV_KERNEL_BODY int maxView(const PlaneView<const float>& src, const PlaneView<float>& dst) {
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  return maxBody(src.data, src.step, dst.data, dst.step, dst.size());
}
QV_KERNEL_BODY int minView(const PlaneView<const float>& src, const PlaneView<float>& dst) {
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  return minBody(src.data, src.step, dst.data, dst.step, dst.size());
}

}  // namespace

QV_ISA_VARIANTS(int, max3x3, maxView, (const PlaneView<const float>& src, const PlaneView<float>& dst), (src, dst))
QV_ISA_VARIANTS(int, min3x3, minView, (const PlaneView<const float>& src, const PlaneView<float>& dst), (src, dst))

}  // namespace qv::prim
