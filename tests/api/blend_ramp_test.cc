// Cross-fade weights.
#include "api/blend_ramp.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(BlendRampTest, FixedShortRamps) {
  struct Case {
    int n;
    std::vector<float> w;
  };
  // Up to n = 3 the weights are (i + 1) / (n + 1), strictly between 0 and 1; from n = 4 they start
  // at 0 and end in two ones. Even n = 0 has a first weight, 1.
  const Case kCases[] = {{0, {1.0f}},
                         {1, {0.5f}},
                         {2, {0.33333f, 0.66667f}},
                         {3, {0.25f, 0.5f, 0.75f}},
                         {4, {0.f, 0.5f, 1.f, 1.f}},
                         {5, {0.f, 0.45f / 1.9f, 1.45f / 1.9f, 1.f, 1.f}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.n);
    const BlendRamp r(c.n);
    EXPECT_EQ(c.n, r.n);
    for (std::size_t i = 0; i < c.w.size(); ++i) EXPECT_NEAR(c.w[i], r.w[i], 1e-6f) << i;
  }
}

TEST(BlendRampTest, LongRampRisesFromZeroToOne) {
  for (int n : {5, 69, 256}) {
    SCOPED_TRACE(n);
    const BlendRamp r(n);
    EXPECT_EQ(0.f, r.w[0]);
    EXPECT_EQ(1.f, r.w[n - 2]);
    EXPECT_EQ(1.f, r.w[n - 1]);
    // Not strict, because the last two weights are equal.
    for (int i = 1; i < n; ++i) EXPECT_LE(r.w[i - 1], r.w[i]);
  }
}

}  // namespace
}  // namespace qv
