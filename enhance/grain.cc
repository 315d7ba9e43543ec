// Counter-based Gaussian noise: a 64-bit mix of the position feeds a Box-Muller
// transform. The logarithm and cosine are short polynomials in plain arithmetic, so that
// a row of noise is one vector loop.
#include "enhance/grain.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "primitives/isa_variants.h"

namespace qv {
namespace {

inline std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

inline std::uint64_t positionKey(int x, int y) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) | static_cast<std::uint32_t>(y);
}

// ln(u) for u in (0, 1]: u = 2^e m with m in [sqrt(1/2), sqrt(2)), then the series
// 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172, to the s^9 term (error below
// 1e-9). Near u = 1 the mantissa is near 1, so there is no cancellation.
inline float logUnit(float u) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(u);
  const float e = static_cast<float>(static_cast<int>(bits >> 23) - 127);
  const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);  // [1, 2)
  const bool high = m > 1.41421356f;
  const float half = 0.5f * m;
  const float mm = high ? half : m;
  const float ee = high ? e + 1.0f : e;
  const float s = (mm - 1.0f) / (mm + 1.0f), s2 = s * s;
  const float series = 1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9))));
  return ee * 0.693147180559945f + 2.0f * s * series;
}

// cos(2 pi u) for u in [0, 1): folded to x = 2 pi b with b in [0, 1/4], then the Taylor
// series to x^12 (error below 1e-8 on [0, pi / 2]).
inline float cosTurn(float u) {
  // Folds without branches: t = min(u, 1 - u), and beyond a quarter turn
  // cos(2 pi t) = -cos(2 pi (1/2 - t)).
  const float t = 0.5f - std::fabs(u - 0.5f);
  const float b = 0.25f - std::fabs(t - 0.25f);
  const float sign = std::copysign(1.0f, 0.25f - t);
  const float x = 6.28318530717959f * b, x2 = x * x;
  const float c =
      1.0f + x2 * (-1.0f / 2 +
                   x2 * (1.0f / 24 +
                         x2 * (-1.0f / 720 + x2 * (1.0f / 40320 + x2 * (-1.0f / 3628800 + x2 * (1.0f / 479001600))))));
  return sign * c;
}

// A standard normal value from 64 random bits: Box-Muller on two 24-bit uniforms,
// u1 = (k + 1) / 2^24 in (0, 1] (so the logarithm is finite) and u2 in [0, 1).
inline float boxMuller(std::uint64_t bits) {
  const float u1 = static_cast<float>(static_cast<std::uint32_t>(bits >> 40) + 1u) * (1.0f / 16777216.0f);
  const float u2 = static_cast<float>(static_cast<std::uint32_t>(bits >> 16) & 0xFFFFFFu) * (1.0f / 16777216.0f);
  const float lnU1 = logUnit(u1);
  const float twice = -2.0f * lnU1;
  const float r = std::sqrt(twice > 0.0f ? twice : 0.0f);
  return r * cosTurn(u2);
}

QV_KERNEL_BODY void grainRowBody(float* __restrict row, int n, int x0, int y, std::uint64_t seed, float sigma) {
  for (int c = 0; c < n; ++c) row[c] += sigma * boxMuller(mix64(positionKey(x0 + c, y) + seed));
}

QV_KERNEL_BODY void grainPlaneBody(const prim::PlaneView<float>& plane, int x0, int y0, std::uint64_t seed,
                                   float sigma) {
  for (int r = 0; r < plane.height; ++r) grainRowBody(plane.row(r), plane.width, x0, y0 + r, seed, sigma);
}

QV_ISA_VARIANTS(void, grainPlane, grainPlaneBody,
                (const prim::PlaneView<float>& plane, int x0, int y0, std::uint64_t seed, float sigma),
                (plane, x0, y0, seed, sigma))

}  // namespace

float grainNoise(int x, int y, std::uint64_t seed) { return boxMuller(mix64(positionKey(x, y) + mix64(seed))); }

void addGrain(GIMG<float>* plane, int originX, int originY, float sigma) {
  const std::uint64_t seed = mix64(kGrainSeed);
  grainPlane(plane->view(), originX, originY, seed, sigma);
}

}  // namespace qv
