// The block arithmetic for AVX-512 (BW and VL): one row of four blocks per 512-bit
// vector; masked loads and stores for the last blocks of a range.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "primitives/jpeg_block_simd.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
// GCC 12's unpack intrinsics start from an undefined vector and trip this warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qv::prim {
namespace {

using V = __m512i;
#define QV_OP(name) _mm512_##name
#define QV_SIMD __attribute__((always_inline)) inline
constexpr int kBlocksPerVector = 4;

QV_SIMD __mmask32 bytesOf(int blocks) { return blocks >= 4 ? ~0u : (1u << (8 * blocks)) - 1; }

QV_SIMD V loadRow(const std::uint8_t* row, int blocks) {
  return _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(bytesOf(blocks), row));
}
// Saturates to -128..127 and moves to 0..255: the codec's range limit.
QV_SIMD void storeRow(std::uint8_t* row, V v, int blocks) {
  const __m256i bytes = _mm256_xor_si256(_mm512_cvtsepi16_epi8(v), _mm256_set1_epi8(static_cast<char>(0x80)));
  _mm256_mask_storeu_epi8(row, bytesOf(blocks), bytes);
}
QV_SIMD V rowOf(const std::uint16_t* table, int u) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * u)));
}
using Flags = __mmask32;
QV_SIMD Flags noFlags() { return 0; }
QV_SIMD Flags over(V v, V limit, bool acOnly) {
  return _mm512_cmpgt_epi16_mask(v, limit) & (acOnly ? 0xFEFEFEFEu : ~0u);  // lane 0 of each block is DC
}
QV_SIMD Flags orFlags(Flags a, Flags b) { return a | b; }
QV_SIMD bool any(Flags f) { return f != 0; }
// v where s > 0, -v where s < 0, 0 where s is 0 (psignw, which AVX-512 lacks).
QV_SIMD V signLike(V v, V s) {
  const V zero = _mm512_setzero_si512();
  const V negated = _mm512_mask_sub_epi16(v, _mm512_cmplt_epi16_mask(s, zero), zero, v);
  return _mm512_maskz_mov_epi16(_mm512_cmpneq_epi16_mask(s, zero), negated);
}

#include "primitives/jpeg_block_simd.inc"

}  // namespace

bool codeBlockRangeAvx512(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1,
                          int by0, int by1, const BlockQuantiser& q) {
  return codeRange(src, srcStep, dst, dstStep, bx0, bx1, by0, by1, q);
}

}  // namespace qv::prim

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
