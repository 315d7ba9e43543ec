// One step of the edge enhancer's chroma alignment search over a region: where the
// candidate's weighted luma difference is below the best so far, it becomes the best and
// its chroma is taken:
//   d = |shiftedLuma - luma| * weight;  where d < best: best = d, cb = shiftedCb, cr = shiftedCr.
// It is absDiff, mulC, compareLess and three masked copies in one pass.
#pragma once

#include "primitives/size.h"

namespace qv {

// The seven planes of one step, each by the region's first sample and its row step in
// bytes: the candidate (luma, cb and cr shifted), the pixel's own luma, and the best
// distance and chroma so far, which the step updates.
struct AlignPlanes {
  const float* shiftedLuma;
  int shiftedLumaStep;
  const float* luma;
  int lumaStep;
  const float* shiftedCb;
  int shiftedCbStep;
  const float* shiftedCr;
  int shiftedCrStep;
  float* best;
  int bestStep;
  float* cbOut;
  int cbOutStep;
  float* crOut;
  int crOutStep;
};

// The step over `region`; the instruction set is chosen once for the whole region.
void alignChromaRegion(const AlignPlanes& p, float weight, prim::Size region);

}  // namespace qv
