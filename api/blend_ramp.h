// Cross-fade weights for one overlap of n samples: 0 at the old side, 1 at the new.
#pragma once

#include <vector>

namespace qv {

struct BlendRamp {
  int n = 0;
  std::vector<float> w;  // n + 4 floats; w[0..n-1] are the weights (w[0] = 1 when n = 0)

  // n >= 4: the normalised running sum of a generalised Blackman window (alpha = -0.05),
  // rising from 0 at i = 0 to 1 at i = n - 2; n = 1, 2, 3: fixed linear steps.
  explicit BlendRamp(int n);
};

}  // namespace qv
