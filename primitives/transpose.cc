// Transposition in square blocks, so that both the reads and the writes stay in cache;
// with AVX2, 8 x 8 tiles go through registers.
#include "primitives/transpose.h"

#include <immintrin.h>

#include <algorithm>

#include "primitives/cpu_features.h"
#include "primitives/rows.h"

namespace qv::prim {
namespace {

// Must stay a multiple of 8: the AVX2 loops step through a block in tiles of 8, and a tile
// crossing the block's end could run past the full-tile area.
constexpr int kBlock = 32;

// The scalar transposition of dst rows x0 .. x1 - 1, columns y0 .. y1 - 1.
inline void transposeRect(const float* src, int srcStep, float* dst, int dstStep, int x0, int x1, int y0, int y1) {
  // Destination rows are on the outside, so writes are contiguous while reads go down a source
  // column. An empty range does nothing, which transposeAvx2 relies on when no edge is left over.
  for (int x = x0; x < x1; ++x) {
    float* __restrict d = rowAt(dst, dstStep, x);
    for (int y = y0; y < y1; ++y) d[y] = rowAt(src, srcStep, y)[x];
  }
}

int transposePlain(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  for (int y0 = 0; y0 < roi.height; y0 += kBlock) {
    // The last block is cut to the region: a height of 70 gives rows 0 to 31, 32 to 63 and 64 to
    // 69.
    const int y1 = std::min(y0 + kBlock, roi.height);
    for (int x0 = 0; x0 < roi.width; x0 += kBlock) {
      transposeRect(src, srcStep, dst, dstStep, x0, std::min(x0 + kBlock, roi.width), y0, y1);
    }
  }
  return kStsOk;
}

// 8 x 8 tiles through registers: pairs of rows interleaved, then quadruples, then halves.
__attribute__((target("avx2"))) void transpose8x8(const float* src, int srcStep, float* dst, int dstStep) {
  __m256 r[8];
  // Unaligned loads, because a tile may start at any address the caller's pointer and step
  // produce.
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(rowAt(src, srcStep, i));
  // Unpacking works within each 128-bit half. With rows a and b, t0 is a0 b0 a1 b1 | a4 b4 a5 b5
  // and t1 is a2 b2 a3 b3 | a6 b6 a7 b7.
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  // 0x44 takes the low pair of both inputs and 0xEE the high pair, so s0 is a0 b0 c0 d0 | a4 b4 c4
  // d4 and s1 holds columns 1 and 5.
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  // 0x20 joins the low halves, giving column 0 of all eight rows; 0x31 below joins the high
  // halves, giving columns 4 to 7.
  _mm256_storeu_ps(rowAt(dst, dstStep, 0), _mm256_permute2f128_ps(s0, s4, 0x20));
  _mm256_storeu_ps(rowAt(dst, dstStep, 1), _mm256_permute2f128_ps(s1, s5, 0x20));
  _mm256_storeu_ps(rowAt(dst, dstStep, 2), _mm256_permute2f128_ps(s2, s6, 0x20));
  _mm256_storeu_ps(rowAt(dst, dstStep, 3), _mm256_permute2f128_ps(s3, s7, 0x20));
  _mm256_storeu_ps(rowAt(dst, dstStep, 4), _mm256_permute2f128_ps(s0, s4, 0x31));
  _mm256_storeu_ps(rowAt(dst, dstStep, 5), _mm256_permute2f128_ps(s1, s5, 0x31));
  _mm256_storeu_ps(rowAt(dst, dstStep, 6), _mm256_permute2f128_ps(s2, s6, 0x31));
  _mm256_storeu_ps(rowAt(dst, dstStep, 7), _mm256_permute2f128_ps(s3, s7, 0x31));
}

__attribute__((target("avx2"))) int transposeAvx2(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  // Rounded down to whole tiles: 70 x 20 gives 64 x 16. A side under 8 gives 0, and the scalar
  // calls below do all the work.
  const int fullW = roi.width / 8 * 8, fullH = roi.height / 8 * 8;
  for (int y0 = 0; y0 < fullH; y0 += kBlock) {
    const int y1 = std::min(y0 + kBlock, fullH);
    for (int x0 = 0; x0 < fullW; x0 += kBlock) {
      const int x1 = std::min(x0 + kBlock, fullW);
      for (int y = y0; y < y1; y += 8) {
        for (int x = x0; x < x1; x += 8) {
          // The tile at column x, row y lands at column y, row x. The offset within a row is added
          // after rowAt because steps count bytes and x and y count samples.
          transpose8x8(rowAt(src, srcStep, y) + x, srcStep, rowAt(dst, dstStep, x) + y, dstStep);
        }
      }
    }
  }
  // The right columns and the bottom rows that do not fill a tile.
  transposeRect(src, srcStep, dst, dstStep, fullW, roi.width, 0, roi.height);
  // The call above took the right columns over the full height, corner included, so this one stops
  // at fullW. For 70 x 20 they cover columns 64 to 69 of all rows, then columns 0 to 63 of rows 16
  // to 19.
  transposeRect(src, srcStep, dst, dstStep, 0, fullW, fullH, roi.height);
  return kStsOk;
}

}  // namespace

int transpose(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, sizeof(float)); st != kStsOk) return st;
  // The destination is checked with the sides swapped: a 70 x 20 source needs 70 rows of 20
  // floats, hence a step of at least 80 bytes.
  if (int st = checkPlane(dst, dstStep, {roi.height, roi.width}, sizeof(float)); st != kStsOk) return st;
  // The processor is tested at run time because AVX2 instructions would trap on one that lacks
  // them.
  return activeIsa() >= Isa::kAvx2 ? transposeAvx2(src, srcStep, dst, dstStep, roi)
                                   : transposePlain(src, srcStep, dst, dstStep, roi);
}

}  // namespace qv::prim
