// Component planes for the cells: the encoder's box filter and the decoder's smooth
// upsampling.
#include "cli/cell_planes.h"

#include <algorithm>
#include <vector>

#include "cli/parallel_rows.h"

namespace qvcli {
namespace {

// One image row's values of a component, v[x] = m0 R + m1 G + m2 B for w pixels; each
// sample type's function has AVX2 and AVX-512 clones, where the interleaved samples
// vectorise.
template <typename Sample>
[[gnu::always_inline]] inline void weighedRowBody(const Sample* __restrict r, int w, float m0, float m1, float m2,
                                                  float* __restrict v) {
  for (int x = 0; x < w; ++x) v[x] = m0 * r[3 * x] + m1 * r[3 * x + 1] + m2 * r[3 * x + 2];
}
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] void weighedRow(const std::uint8_t* r, int w, float m0,
                                                                            float m1, float m2, float* v) {
  weighedRowBody(r, w, m0, m1, m2, v);
}
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] void weighedRow(const float* r, int w, float m0, float m1,
                                                                            float m2, float* v) {
  weighedRowBody(r, w, m0, m1, m2, v);
}

}  // namespace

template <typename Sample>
void componentRow(const Sample* rgb, std::ptrdiff_t stride, int w, int h, int c, int xs, int ys, int y, float* out,
                  float* v) {
  const int width = (w + xs - 1) / xs;
  const float m0 = kToYcc[c][0], m1 = kToYcc[c][1], m2 = kToYcc[c][2];
  const float offset = c == 0 ? 0.f : 128.f;
  const float norm = 1.f / static_cast<float>(xs * ys);
  std::fill(out, out + width, 0.f);
  for (int dy = 0; dy < ys; ++dy) {
    const Sample* r = rgb + std::min(y * ys + dy, h - 1) * stride;
    weighedRow(r, w, m0, m1, m2, v);
    if (xs == 1) {
      for (int x = 0; x < w; ++x) out[x] += v[x];
    } else {
      for (int x = 0; x < w / 2; ++x) out[x] = out[x] + v[2 * x] + v[2 * x + 1];
      if (w % 2) out[width - 1] = out[width - 1] + v[w - 1] + v[w - 1];  // the last column twice
    }
  }
  for (int x = 0; x < width; ++x) out[x] = out[x] * norm + offset;
}

template <typename Sample>
CellPlane componentPlane(const Sample* rgb, std::ptrdiff_t stride, int w, int h, int c, int xs, int ys) {
  CellPlane plane((w + xs - 1) / xs, (h + ys - 1) / ys);
  forEachRow(
      plane.height, [w] { return std::vector<float>(static_cast<std::size_t>(w)); },
      [&](std::vector<float>& values, int y) {
        componentRow(rgb, stride, w, h, c, xs, ys, y, plane.row(y), values.data());
      });
  return plane;
}

template CellPlane componentPlane(const std::uint8_t*, std::ptrdiff_t, int, int, int, int, int);
template CellPlane componentPlane(const float*, std::ptrdiff_t, int, int, int, int, int);
template void componentRow(const std::uint8_t*, std::ptrdiff_t, int, int, int, int, int, int, float*, float*);
template void componentRow(const float*, std::ptrdiff_t, int, int, int, int, int, int, float*, float*);

// Row y of a plane at sampling (xs, ys) brought to full resolution (width w) by linear
// interpolation with the sample centres the JPEG decoder's smooth upsampling uses
// (weights 3/4 and 1/4).
void upsampledRow(const CellPlane& p, int xs, int ys, int y, int w, float* out, float* scratch) {
  const float* beside = ys == 1 ? nullptr : p.row(besideRow(y, p.height));
  upsampledRow(p.row(y / ys), beside, p.width, xs, ys, w, out, scratch);
}

void upsampledRow(const float* a, const float* b, int pw, int xs, int ys, int w, float* out, float* scratch) {
  const float* src = scratch;
  if (ys == 1) {
    src = a;
  } else {
    for (int x = 0; x < pw; ++x) scratch[x] = 0.75f * a[x] + 0.25f * b[x];
  }
  if (xs == 1) {
    std::copy(src, src + w, out);
    return;
  }
  const auto at = [&](int x) {
    const int c = x / 2;
    const int n = std::min(std::max(x % 2 ? c + 1 : c - 1, 0), pw - 1);
    return 0.75f * src[c] + 0.25f * src[n];
  };
  // Samples 1 .. cEnd - 1 have both neighbours and both their pixels inside.
  const int cEnd = std::min(pw - 1, w / 2);
  for (int x = 0; x < std::min(2, w); ++x) out[x] = at(x);
  for (int c = 1; c < cEnd; ++c) {
    out[2 * c] = 0.75f * src[c] + 0.25f * src[c - 1];
    out[2 * c + 1] = 0.75f * src[c] + 0.25f * src[c + 1];
  }
  for (int x = 2 * std::max(1, cEnd); x < w; ++x) out[x] = at(x);
}

}  // namespace qvcli
