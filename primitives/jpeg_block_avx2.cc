// The block arithmetic for AVX2: one row of two blocks per 256-bit vector.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "primitives/jpeg_block_simd.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace qv::prim {
namespace {

using V = __m256i;
// Pastes an operation name onto the 256-bit prefix: QV_OP(add_epi16) becomes _mm256_add_epi16.
#define QV_OP(name) _mm256_##name
#define QV_SIMD __attribute__((always_inline)) inline
constexpr int kBlocksPerVector = 2;

QV_SIMD V loadRow(const std::uint8_t* row, int blocks) {
  // A lone block loads only its own 8 bytes, so nothing past the end of its row is read; the upper
  // eight lanes are then zero.
  const __m128i bytes = blocks == 2 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row))
                                    : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
  return _mm256_cvtepu8_epi16(bytes);
}
// Saturates to -128..127 and moves to 0..255: the codec's range limit.
QV_SIMD void storeRow(std::uint8_t* row, V v, int blocks) {
  // Packing the two 128-bit halves keeps the blocks in order, where a 256-bit pack would work
  // within each half. Flipping the top bit adds 128: 130 saturates to 127 and becomes 255, -200 to
  // -128 and becomes 0, and 0 becomes 128.
  const __m128i bytes = _mm_xor_si128(_mm_packs_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)),
                                      _mm_set1_epi8(static_cast<char>(0x80)));
  if (blocks == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), bytes);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), bytes);
  }
}
// Both halves get the same eight entries of row u, since each half holds one block's row.
QV_SIMD V rowOf(const std::uint16_t* table, int u) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * u)));
}
using Flags = V;
QV_SIMD Flags noFlags() { return _mm256_setzero_si256(); }
QV_SIMD Flags over(V v, V limit, bool acOnly) {
  const V flags = _mm256_cmpgt_epi16(v, limit);
  // Lanes 0 and 8 are the two blocks' DC terms when the row is the first one; acOnly exempts them
  // from the limit.
  return acOnly
             ? _mm256_and_si256(flags, _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1))
             : flags;
}
QV_SIMD Flags orFlags(Flags a, Flags b) { return _mm256_or_si256(a, b); }
QV_SIMD bool any(Flags f) { return !_mm256_testz_si256(f, f); }
QV_SIMD V signLike(V v, V s) { return _mm256_sign_epi16(v, s); }

#include "primitives/jpeg_block_simd.inc"

}  // namespace

bool codeBlockRangeAvx2(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1, int by0,
                        int by1, const BlockQuantiser& q) {
  return codeRange(src, srcStep, dst, dstStep, bx0, bx1, by0, by1, q);
}

}  // namespace qv::prim

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
