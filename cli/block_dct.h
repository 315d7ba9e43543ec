// The 8 x 8 DCT of JPEG on float blocks in row order, orthonormal, so that a block's
// coefficients are in the units of the file's quantisation steps:
// F = A f A^T and f = A^T F A with A[u][x] = c(u)/2 cos((2x + 1) u pi / 16).
#pragma once

namespace qvcli {

// Coefficients of a spatial block (already level-shifted by 128).
void forwardDct(const float* f, float* F);

// The spatial block of a set of coefficients.
void inverseDct(const float* F, float* f);

// A block of samples less 128, f, from eight rows whose eight samples from x on it takes.
void levelShiftedBlock(const float* const rows[8], int x, float* f);

}  // namespace qvcli
