// Counter-based Gaussian noise: a 64-bit mix of the position feeds a Box-Muller transform.
#include "enhance/grain.h"

#include <cmath>
#include <numbers>

namespace qv {
namespace {

std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

namespace {

// A standard normal value from 64 random bits: Box-Muller on two 24-bit uniforms in
// single precision; u1 in (0, 1] keeps the logarithm finite.
inline float boxMuller(std::uint64_t bits) {
  const float u1 = (static_cast<float>(bits >> 40) + 1.0f) * (1.0f / 16777216.0f);
  const float u2 = static_cast<float>((bits >> 16) & 0xFFFFFF) * (1.0f / 16777216.0f);
  return std::sqrt(-2.0f * std::log(u1)) * std::cos(2.0f * std::numbers::pi_v<float> * u2);
}

inline std::uint64_t positionKey(int x, int y) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
}

}  // namespace

float grainNoise(int x, int y, std::uint64_t seed) { return boxMuller(mix64(positionKey(x, y) + mix64(seed))); }

void addGrain(GIMG<float>* plane, int originX, int originY, float sigma) {
  const std::uint64_t seed = mix64(kGrainSeed);
  for (int r = 0; r < plane->roiHeight; ++r) {
    float* row = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(plane->origin) +
                                          static_cast<std::ptrdiff_t>(r) * plane->step);
    for (int c = 0; c < plane->roiWidth; ++c) {
      row[c] += sigma * boxMuller(mix64(positionKey(originX + c, originY + r) + seed));
    }
  }
}

}  // namespace qv
