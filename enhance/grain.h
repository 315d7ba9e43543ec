// Film grain: Gaussian noise that depends only on a sample's absolute position in the
// image, so that overlapping tiles and repeated calls agree exactly.
#pragma once

#include <cstdint>

#include "image/img.h"

namespace qv {

constexpr std::uint64_t kGrainSeed = 0x71766D6F7276696BULL;

// Standard normal value for image position (x, y).
float grainNoise(int x, int y, std::uint64_t seed = kGrainSeed);

// Adds sigma * grainNoise(originX + column, originY + row) to every sample of the plane.
void addGrain(GIMG<float>* plane, int originX, int originY, float sigma);

}  // namespace qv
