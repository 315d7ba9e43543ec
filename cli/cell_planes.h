// What reading cells from pixels and projecting onto cells share: float planes of one
// component, taken from interleaved RGB at a chroma sampling and brought back to full
// resolution as the JPEG decoder does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "cli/large_buffer.h"

namespace qvcli {

// A float plane, or `height` rows of one from row `first` on; its samples start
// undefined.
struct CellPlane {
  int width = 0;
  int height = 0;
  int first = 0;
  LargeVector<float> v;
  CellPlane(int w, int h) : width(w), height(h), v(static_cast<std::size_t>(w) * h) {}
  float* row(int y) { return v.data() + static_cast<std::ptrdiff_t>(y - first) * width; }
  const float* row(int y) const { return v.data() + static_cast<std::ptrdiff_t>(y - first) * width; }
};

// Component c of the image at the component's sampling: means of xs x ys pixels (the
// last ones repeated where the image ends), as the encoder's box filter. Each pixel's
// value is worked out along the row first, then summed into its sample, in the order
// of the pixels. Sample is std::uint8_t or float.
template <typename Sample>
CellPlane componentPlane(const Sample* rgb, std::ptrdiff_t stride, int w, int h, int c, int xs, int ys);

// Row y of that plane into `out` ((w + xs - 1) / xs samples); `values` holds w floats of
// working memory.
template <typename Sample>
void componentRow(const Sample* rgb, std::ptrdiff_t stride, int w, int h, int c, int xs, int ys, int y, float* out,
                  float* values);

// JFIF's colour transform: rows give Y, Cb and Cr (the latter two less 128) from R, G, B.
inline constexpr float kToYcc[3][3] = {
    {0.299f, 0.587f, 0.114f}, {-0.168735892f, -0.331264108f, 0.5f}, {0.5f, -0.418687589f, -0.081312411f}};

// Y, Cb and Cr (0..255) of the pixel at rgb[0..2].
inline void toYcc(const std::uint8_t* rgb, float* ycc) {
  for (int c = 0; c < 3; ++c) {
    ycc[c] = kToYcc[c][0] * rgb[0] + kToYcc[c][1] * rgb[1] + kToYcc[c][2] * rgb[2] + (c ? 128.f : 0.f);
  }
}

// JFIF's colour transform back: R, G, B (at rgb[0..2]) from Y and from Cb and Cr less
// 128; being linear, also the changes of R, G and B from changes of Y, Cb and Cr.
inline void toRgb(float y, float cb, float cr, float* rgb) {
  rgb[0] = y + 1.402f * cr;
  rgb[1] = y - 0.344136286f * cb - 0.714136286f * cr;
  rgb[2] = y + 1.772f * cb;
}

// Row y of a plane at sampling (xs, ys) brought to full resolution (width w) by linear
// interpolation with the sample centres the JPEG decoder's smooth upsampling uses
// (weights 3/4 and 1/4).
void upsampledRow(const CellPlane& p, int xs, int ys, int y, int w, float* out, float* scratch);

// For ys == 2: the plane's row that picture row y takes beside its own (y / 2), the one
// above for even y and below for odd y, within the plane's `height` rows.
inline int besideRow(int y, int height) {
  const int c = y / 2;
  return std::min(std::max(y % 2 ? c + 1 : c - 1, 0), height - 1);
}

// The same from the plane's rows themselves, pw samples wide: `a` row y / ys and, for
// ys == 2, `b` row besideRow(y, height) (not read for ys == 1).
void upsampledRow(const float* a, const float* b, int pw, int xs, int ys, int w, float* out, float* scratch);

}  // namespace qvcli
