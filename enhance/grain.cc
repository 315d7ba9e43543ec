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

float grainNoise(int x, int y, std::uint64_t seed) {
  const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
                            static_cast<std::uint32_t>(y);
  const std::uint64_t bits = mix64(key + mix64(seed));
  // Two 26-bit uniforms; u1 in (0, 1] keeps the logarithm finite.
  const double u1 = (static_cast<double>(bits >> 38) + 1.0) / 67108864.0;
  const double u2 = static_cast<double>((bits >> 12) & 0x3FFFFFF) / 67108864.0;
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

void addGrain(GIMG<float>* plane, int originX, int originY, float sigma) {
  for (int r = 0; r < plane->roiHeight; ++r) {
    float* row = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(plane->origin) +
                                          static_cast<std::ptrdiff_t>(r) * plane->step);
    for (int c = 0; c < plane->roiWidth; ++c) row[c] += sigma * grainNoise(originX + c, originY + r);
  }
}

}  // namespace qv
