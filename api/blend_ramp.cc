// Cross-fade weights of the tile driver.
#include "api/blend_ramp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv {

// n is declared before w, so the vector's size can use the clamped count.
BlendRamp::BlendRamp(int count) : n(std::max(count, 0)), w(static_cast<std::size_t>(n) + 4, 0.f) {
  switch (n) {
    case 0:
      w[0] = 1.0f;
      return;
    case 1:
      w[0] = 0.5f;
      return;
    case 2:
      w[0] = 0.33333f;
      w[1] = 0.66667f;
      return;
    case 3:
      w[0] = 0.25f;
      w[1] = 0.5f;
      w[2] = 0.75f;
      return;
    default:
      break;
  }
  std::vector<double> b(static_cast<std::size_t>(n));
  const double span = n - 1;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * std::numbers::pi * i / span;
    b[i] = 0.475 - 0.5 * std::cos(t) + 0.025 * std::cos(2.0 * t);
  }
  const double b0 = b[0];
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    // Subtracting b0 makes the first weight exactly 0, and the clamp keeps the sum from falling.
    // For n = 5 the terms 0, 0.45, 1, 0.45, 0 give weights 0, 0.24, 0.76, 1, 1.
    sum += std::max(0.0, b[i] - b0);
    b[i] = sum;
  }
  for (int i = 0; i < n; ++i) w[i] = static_cast<float>(b[i] / sum);
}

}  // namespace qv
