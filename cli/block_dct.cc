// The block DCT as two 8 x 8 matrix products. Each product is written as sums of whole
// rows scaled by one number, so a row of eight floats is one vector: every element is
// still summed in the same order as a plain loop would, and every instruction set gives
// the same bits (no fused multiply-adds).
#include "cli/block_dct.h"

#include <cmath>
#include <cstring>

namespace qvcli {
namespace {

// Eight floats; loads and stores of any float address.
typedef float Row __attribute__((vector_size(32), aligned(4)));

// out row i = sum over k of s[i][k] x v row k, in the order of k.
[[gnu::always_inline]] inline void scaledRowSums(const float* s, const float* v, float* out) {
  for (int i = 0; i < 8; ++i) {
    Row sum = {};
    for (int k = 0; k < 8; ++k) sum += s[i * 8 + k] * *reinterpret_cast<const Row*>(v + k * 8);
    *reinterpret_cast<Row*>(out + i * 8) = sum;
  }
}

// The matrix A and its transpose.
struct DctPair {
  float a[64];
  float at[64];
  DctPair() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) {
        at[x * 8 + u] = a[u * 8 + x] =
            static_cast<float>(0.5 * (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * pi / 16));
      }
  }
};
const DctPair kPair;

}  // namespace

// A f A^T: t = A f (rows of f scaled by A's entries), then t A^T (rows of A^T scaled by t's).
[[gnu::target_clones("avx2", "default")]] void forwardDct(const float* f, float* F) {
  float t[64];
  scaledRowSums(kPair.a, f, t);
  scaledRowSums(t, kPair.at, F);
}

// A^T F A, the same way.
[[gnu::target_clones("avx2", "default")]] void inverseDct(const float* F, float* f) {
  float t[64];
  scaledRowSums(kPair.at, F, t);
  scaledRowSums(t, kPair.a, f);
}

// Row by row, eight samples at a time.
[[gnu::target_clones("avx2", "default")]] void levelShiftedBlock(const float* const rows[8], int x, float* f) {
  for (int y = 0; y < 8; ++y) *reinterpret_cast<Row*>(f + 8 * y) = *reinterpret_cast<const Row*>(rows[y] + x) - 128.f;
}

}  // namespace qvcli
