// One row of one step of the edge enhancer's chroma alignment search: where the
// candidate's weighted luma difference is below the best so far, it becomes the best and
// its chroma is taken:
//   d = |shiftedLuma - luma| * weight;  where d < best: best = d, cb = shiftedCb, cr = shiftedCr.
// It is absDiff, mulC, compareLess and three masked copies in one pass.
#pragma once

namespace qv {

void alignChromaRow(const float* shiftedLuma, const float* luma, const float* shiftedCb, const float* shiftedCr,
                    float* best, float* cbOut, float* crOut, float weight, int n);

}  // namespace qv
