// Constant tables of the dual-tree complex wavelet transform.
#pragma once

namespace qv::dtcwt {

// Analysis filters [set][tree][pair member], set 0 = first level (near-symmetric),
// set 1 = later levels (Q-shift); member 0 = lowpass h0, 1 = highpass h1. Tap 0 is applied
// to the newest sample.
extern const float kAnalysis[2][2][2][10];
// Synthesis filter: the analysis filter of the same set, tree and member in reverse tap
// order.
const float* synthesisFilter(int set, int tree, int member);
// Magnitude normalisation per level.
extern const float kMagnitudeFactor[8];
// Level gains: 20 rows of six gains.
extern const float kLevelGain[20][6];
// 1/sqrt(2) of the tree combination (bit pattern 0x3F3504F3).
constexpr float kInvSqrt2 = 0.70710677f;

}  // namespace qv::dtcwt
