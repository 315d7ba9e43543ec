// Grain: every instruction set adds exactly grainNoise at each position, and the values
// are standard normal.
#include "enhance/grain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "primitives/cpu_features.h"
#include "tests/support/isa_ceiling.h"

namespace qv {
namespace {

TEST(GrainTest, EveryInstructionSetAddsTheNoiseOfThePosition) {
  // Isa values serve as consecutive numbers from 0 up to the best set this machine can run.
  for (int isa = 0; isa <= static_cast<int>(prim::machineIsa()); ++isa) {
    SCOPED_TRACE(prim::isaName(static_cast<prim::Isa>(isa)));
    test::IsaCeiling ceiling(static_cast<prim::Isa>(isa));
    GIMG<float> plane(37, 5);  // a width that leaves vector tails
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 37; ++c) plane.row(r)[c] = 0.5f;
    // Sample (0, 0) takes the noise of position (-3, 1000), so negative columns are covered as
    // well.
    addGrain(&plane, -3, 1000, 0.25f);
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 37; ++c)
        ASSERT_EQ(0.5f + 0.25f * grainNoise(c - 3, 1000 + r), plane.row(r)[c]) << r << "," << c;
  }
}

TEST(GrainTest, ValuesAreStandardNormal) {
  const int n = 1000000;
  double sum = 0, sq = 0;
  int below[4] = {0, 0, 0, 0};
  const double cuts[4] = {-2, -1, 0, 1};
  for (int i = 0; i < n; ++i) {
    // Covers a 1000 x 1000 square: i = 123456 is position (456, 123).
    const double z = grainNoise(i % 1000, i / 1000);
    ASSERT_TRUE(std::isfinite(z));
    sum += z;
    sq += z * z;
    // Counts are cumulative: z = -1.5 adds to the cuts -1, 0 and 1.
    for (int k = 0; k < 4; ++k) below[k] += z < cuts[k];
  }
  // The mean of a million independent normal values has a standard error of 0.001, so 0.005 leaves
  // five of them.
  EXPECT_NEAR(0.0, sum / n, 0.005);
  EXPECT_NEAR(1.0, std::sqrt(sq / n), 0.005);
  const double cdf[4] = {0.02275, 0.15866, 0.5, 0.84134};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(cdf[k], static_cast<double>(below[k]) / n, 0.002) << cuts[k];
}

}  // namespace
}  // namespace qv
