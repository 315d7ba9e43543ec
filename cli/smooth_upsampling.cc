// Inverting (1, 6, 1) / 8 by Jacobi sweeps: c = (8 m - c[left] - c[right]) / 6.
#include "cli/smooth_upsampling.h"

#include <algorithm>
#include <vector>

#include "cli/parallel_rows.h"

namespace qvcli {
namespace {

constexpr int kSweeps = kUndoReach;
// Columns taken together down the plane: their rows are then unit-stride vectors, and a
// strip's two working copies stay in cache.
constexpr int kStripColumns = 64;

// Along x: each row on its own.
void undoAcross(float* plane, int width, int height, std::ptrdiff_t stride) {
  struct Rows {
    std::vector<float> m, c, d;
  };
  const auto rows = [&] {
    const std::size_t n = static_cast<std::size_t>(width);
    return Rows{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
  };
  forEachRow(height, rows, [&](Rows& s, int y) {
    float* p = plane + y * stride;
    std::copy(p, p + width, s.m.begin());
    std::copy(p, p + width, s.c.begin());
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      const float* m = s.m.data();
      const float* c = s.c.data();
      float* d = s.d.data();
      // The ends repeat the end samples; between them the loop vectorises.
      const int last = width - 1;
      d[0] = (8.f * m[0] - c[0] - c[std::min(1, last)]) / 6.f;
      for (int i = 1; i < last; ++i) d[i] = (8.f * m[i] - c[i - 1] - c[i + 1]) / 6.f;
      if (last > 0) d[last] = (8.f * m[last] - c[last - 1] - c[last]) / 6.f;
      s.c.swap(s.d);
    }
    std::copy(s.c.begin(), s.c.end(), p);
  });
}

// Along y: strips of columns, each swept a row at a time.
void undoDown(float* plane, int width, int height, std::ptrdiff_t stride) {
  const int strips = (width + kStripColumns - 1) / kStripColumns;
  struct Strip {
    std::vector<float> c, d;
  };
  const auto strip = [&] {
    const std::size_t size = static_cast<std::size_t>(height) * std::min(kStripColumns, width);
    return Strip{std::vector<float>(size), std::vector<float>(size)};
  };
  forEachRow(strips, strip, [&](Strip& st, int s) {
    std::vector<float>& c = st.c;
    std::vector<float>& d = st.d;
    const int x0 = s * kStripColumns, n = std::min(kStripColumns, width - x0);
    const auto row = [&](std::vector<float>& v, int y) { return v.data() + static_cast<std::ptrdiff_t>(y) * n; };
    for (int y = 0; y < height; ++y) std::copy(plane + y * stride + x0, plane + y * stride + x0 + n, row(c, y));
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      for (int y = 0; y < height; ++y) {
        const float* m = plane + y * stride + x0;
        const float* l = row(c, std::max(y - 1, 0));
        const float* r = row(c, std::min(y + 1, height - 1));
        float* out = row(d, y);
        for (int i = 0; i < n; ++i) out[i] = (8.f * m[i] - l[i] - r[i]) / 6.f;
      }
      c.swap(d);
    }
    for (int y = 0; y < height; ++y) std::copy(row(c, y), row(c, y) + n, plane + y * stride + x0);
  });
}

}  // namespace

void undoSmoothUpsampling(float* plane, int width, int height, std::ptrdiff_t stride, bool across, bool down) {
  if (width < 1 || height < 1) return;
  if (across) undoAcross(plane, width, height, stride);
  if (down) undoDown(plane, width, height, stride);
}

}  // namespace qvcli
