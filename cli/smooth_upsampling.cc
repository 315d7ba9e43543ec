// Inverting (1, 6, 1) / 8 by Jacobi sweeps: c = (8 m - c[left] - c[right]) / 6.
#include "cli/smooth_upsampling.h"

#include <algorithm>
#include <vector>

namespace qvcli {
namespace {

constexpr int kSweeps = 3;

// One axis: `count` samples `step` apart, lines `next` apart, `lines` of them.
void undoAxis(float* plane, int count, std::ptrdiff_t step, int lines, std::ptrdiff_t next) {
  std::vector<float> m(static_cast<std::size_t>(count)), c(m.size()), d(m.size());
  for (int line = 0; line < lines; ++line) {
    float* p = plane + line * next;
    for (int i = 0; i < count; ++i) m[static_cast<std::size_t>(i)] = c[static_cast<std::size_t>(i)] = p[i * step];
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
      for (int i = 0; i < count; ++i) {
        const float l = c[static_cast<std::size_t>(std::max(i - 1, 0))];
        const float r = c[static_cast<std::size_t>(std::min(i + 1, count - 1))];
        d[static_cast<std::size_t>(i)] = (8.f * m[static_cast<std::size_t>(i)] - l - r) / 6.f;
      }
      c.swap(d);
    }
    for (int i = 0; i < count; ++i) p[i * step] = c[static_cast<std::size_t>(i)];
  }
}

}  // namespace

void undoSmoothUpsampling(float* plane, int width, int height, std::ptrdiff_t stride, bool across, bool down) {
  if (width < 1 || height < 1) return;
  if (across) undoAxis(plane, width, 1, height, stride);
  if (down) undoAxis(plane, height, stride, width, 1);
}

}  // namespace qvcli
