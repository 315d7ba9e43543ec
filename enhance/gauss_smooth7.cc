// Gaussian kernel table and separable smoothing.
#include "enhance/gauss_smooth7.h"

#include <array>
#include <cmath>

#include "primitives/filter.h"

namespace qv {
namespace {

using KernelTable = std::array<std::array<float, 7>, 20>;

// Kernel i: the Gaussian of sigma 0.5 + 0.1 i sampled at -3..3, normalised to sum 1,
// each tap then rounded to four decimals (so rows sum to 1 only within 0.0002).
KernelTable buildKernels() {
  KernelTable table{};
  for (int i = 0; i < 20; ++i) {
    const double sigma = 0.5 + 0.1 * i;
    double taps[7];
    double sum = 0.0;
    for (int t = -3; t <= 3; ++t) {
      taps[t + 3] = std::exp(-(t * t) / (2.0 * sigma * sigma));
      sum += taps[t + 3];
    }
    for (int k = 0; k < 7; ++k) table[i][k] = static_cast<float>(std::round(taps[k] / sum * 10000.0) / 10000.0);
  }
  return table;
}

const KernelTable kKernels = buildKernels();

}  // namespace

const float* gaussKernel7(float sigma) {
  // Clamped before the conversion, so that any sigma (NaN and infinities too) is defined.
  const double t = (static_cast<double>(sigma) - 0.54) * 10.0;
  const int i = !(t > 0.0) ? 0 : t >= 19.0 ? 19 : static_cast<int>(t);
  return kKernels[i].data();
}

void gaussianSmooth7(const FloatPlane& src, const FloatPlane& dst, float sx, float sy, bool guarded,
                     bool restoreFrame) {
  const int w = src.width;
  const int h = src.height;
  OwnedFloatPlane m;
  copyInto(src, &m);
  if (!src.data) return;
  const bool vertical = !(guarded && static_cast<double>(sy) <= 0.4);
  const bool horizontal = !(guarded && static_cast<double>(sx) <= 0.4);
  if (vertical) {
    prim::convolveColumn7(prim::viewOf(src.row(3), src.step, prim::Size{w, h - 6}),
                          prim::viewOf(m.row(3), m.step(), prim::Size{w, h - 6}), gaussKernel7(sy));
  }
  if (!horizontal) {
    copySamples(viewOf(m), dst);
  } else {
    if (dst.data != src.data) copySamples(src, dst);
    prim::convolveRow7(prim::viewOf(m.row(0) + 3, m.step(), prim::Size{w - 6, h}),
                       prim::viewOf(dst.row(0) + 3, dst.step, prim::Size{w - 6, h}), gaussKernel7(sx));
  }
  if (restoreFrame) copyFrame(src, dst, 3, 3);
}

}  // namespace qv
