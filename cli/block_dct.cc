// The block DCT as two 8 x 8 matrix products, each with rows as its inner loop.
#include "cli/block_dct.h"

#include <cmath>
#include <cstring>

namespace qvcli {
namespace {

// out = m * in: out row i = sum over k of m[i][k] x in row k.
void leftMultiply(const float m[8][8], const float* in, float* out) {
  for (int i = 0; i < 8; ++i) {
    float row[8] = {};
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 8; ++j) row[j] += m[i][k] * in[k * 8 + j];
    std::memcpy(out + i * 8, row, sizeof row);
  }
}

// out = in * m: out row i = sum over k of in[i][k] x m row k.
void rightMultiply(const float* in, const float m[8][8], float* out) {
  for (int i = 0; i < 8; ++i) {
    float row[8] = {};
    for (int k = 0; k < 8; ++k)
      for (int j = 0; j < 8; ++j) row[j] += in[i * 8 + k] * m[k][j];
    std::memcpy(out + i * 8, row, sizeof row);
  }
}

// The matrix A and its transpose.
struct DctPair {
  float a[8][8];
  float at[8][8];
  DctPair() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) {
        at[x][u] = a[u][x] =
            static_cast<float>(0.5 * (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * pi / 16));
      }
  }
};
const DctPair kPair;

}  // namespace

void forwardDct(const float* f, float* F) {
  float t[64];
  leftMultiply(kPair.a, f, t);
  rightMultiply(t, kPair.at, F);
}

void inverseDct(const float* F, float* f) {
  float t[64];
  leftMultiply(kPair.at, F, t);
  rightMultiply(t, kPair.a, f);
}

}  // namespace qvcli
