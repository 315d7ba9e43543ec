// 7-tap convolutions as row loops the compiler vectorises; src and dst must not overlap.
#include "primitives/filter.h"

#include "primitives/isa_variants.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

// The kernel is applied flipped, as a true convolution: kernel[0] weights the row 3 below and
// kernel[6] the row 3 above. With kernel {1, 0, 0, 0, 0, 0, 0}, row y of dst is a copy of row y +
// 3 of src.
QV_KERNEL_BODY int column7(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float kernel[7]) {
  // Only the region itself is passed to the check, so the margin rows remain the caller's duty.
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  const float k0 = kernel[0], k1 = kernel[1], k2 = kernel[2], k3 = kernel[3], k4 = kernel[4], k5 = kernel[5],
              k6 = kernel[6];
  for (int y = 0; y < roi.height; ++y) {
    const float* s0 = rowAt(src, srcStep, y + 3);
    const float* s1 = rowAt(src, srcStep, y + 2);
    const float* s2 = rowAt(src, srcStep, y + 1);
    const float* s3 = rowAt(src, srcStep, y);
    const float* s4 = rowAt(src, srcStep, y - 1);
    const float* s5 = rowAt(src, srcStep, y - 2);
    // For y = 0 this points three rows before src's first row, and s0 reaches three rows past its
    // last at the bottom.
    const float* s6 = rowAt(src, srcStep, y - 3);
    float* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      // The terms are added left to right. Regrouping them, for instance to pair the taps of a
      // symmetric kernel, can change the rounding and so the output.
      d[x] = k0 * s0[x] + k1 * s1[x] + k2 * s2[x] + k3 * s3[x] + k4 * s4[x] + k5 * s5[x] + k6 * s6[x];
    }
  }
  return kStsOk;
}

QV_KERNEL_BODY int row7(const float* src, int srcStep, float* dst, int dstStep, Size roi, const float kernel[7]) {
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  const float k0 = kernel[0], k1 = kernel[1], k2 = kernel[2], k3 = kernel[3], k4 = kernel[4], k5 = kernel[5],
              k6 = kernel[6];
  for (int y = 0; y < roi.height; ++y) {
    const float* s = rowAt(src, srcStep, y);
    float* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      // At x = 0 this reads s[3] down to s[-3], and at the last column it reads three samples past
      // the region's right edge.
      d[x] = k0 * s[x + 3] + k1 * s[x + 2] + k2 * s[x + 1] + k3 * s[x] + k4 * s[x - 1] + k5 * s[x - 2] + k6 * s[x - 3];
    }
  }
  return kStsOk;
}

QV_KERNEL_BODY int column7View(const PlaneView<const float>& src, const PlaneView<float>& dst, const float kernel[7]) {
  // src's view has the size of dst and leaves the margins out; a view enlarged to include them is
  // rejected here.
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  return column7(src.data, src.step, dst.data, dst.step, dst.size(), kernel);
}
QV_KERNEL_BODY int row7View(const PlaneView<const float>& src, const PlaneView<float>& dst, const float kernel[7]) {
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  return row7(src.data, src.step, dst.data, dst.step, dst.size(), kernel);
}

}  // namespace

QV_ISA_VARIANTS(int, convolveColumn7, column7View,
                (const PlaneView<const float>& src, const PlaneView<float>& dst, const float kernel[7]),
                (src, dst, kernel))
QV_ISA_VARIANTS(int, convolveRow7, row7View,
                (const PlaneView<const float>& src, const PlaneView<float>& dst, const float kernel[7]),
                (src, dst, kernel))

}  // namespace qv::prim
