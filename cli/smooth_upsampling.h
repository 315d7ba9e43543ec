// The JPEG decoder's smooth chroma upsampling, undone. Each decoded sample of a doubled
// axis is 3/4 of its own stored sample and 1/4 of the next one out, so the mean of the
// two decoded samples of a stored one is the stored samples filtered by (1, 6, 1) / 8.
// Means of decoded pairs are brought back to the stored samples by inverting that filter.
#pragma once

#include <cstddef>

namespace qvcli {

// In place, on a plane of means (rows `stride` floats apart): along x when `across`,
// along y when `down`. Three Jacobi sweeps per axis, each shrinking the error threefold;
// the samples past the edges repeat the last ones, as the decoder's do.
void undoSmoothUpsampling(float* plane, int width, int height, std::ptrdiff_t stride, bool across, bool down);

// How far from a sample the undoing reads along an axis: a sample one sweep each. Rows of
// a plane undone on their own with this many of the plane's rows beside them (fewer at
// the plane's edges) come out as they do in the whole plane.
constexpr int kUndoReach = 3;

}  // namespace qvcli
