// Each 256-bit vector holds one row of two blocks side by side (8 x 16-bit each), so
// eight vectors are two blocks and every step of the scalar code is one instruction on
// both. Products go through pmaddwd on interleaved pairs: each rotation of the integer
// DCT, rewritten as a * c1 + b * c2 with the scalar code's constants summed, is the same
// 32-bit integer, which keeps the results identical.
#include "primitives/jpeg_block_avx2.h"

#include <immintrin.h>

#include <cstddef>

namespace qv::prim {
namespace {

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

using V = __m256i;

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

constexpr int c0298 = 2446, c0390 = 3196, c0541 = 4433, c0765 = 6270, c0899 = 7373, c1175 = 9633, c1501 = 12299,
              c1847 = 15137, c1961 = 16069, c2053 = 16819, c2562 = 20995, c3072 = 25172;

// 32-bit results for the eight 16-bit lanes of each half: lo holds lanes 0-3, hi 4-7.
struct Wide {
  V lo, hi;
};

QV_AVX2 V pairConst(int a, int b) {
  return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint16_t>(a)) | static_cast<int>(static_cast<unsigned>(b) << 16));
}
// a * ca + b * cb in 32 bits, lane by lane.
QV_AVX2 Wide madd(V a, V b, V cacb) {
  return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), cacb), _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), cacb)};
}
QV_AVX2 Wide add(Wide a, Wide b) { return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)}; }
QV_AVX2 Wide sub(Wide a, Wide b) { return {_mm256_sub_epi32(a.lo, b.lo), _mm256_sub_epi32(a.hi, b.hi)}; }
// Rounding right shift, back to 16 bits (saturating, as libjpeg-turbo's SIMD code packs).
template <int N>
QV_AVX2 V descale(Wide x) {
  const V half = _mm256_set1_epi32(1 << (N - 1));
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(x.lo, half), N),
                            _mm256_srai_epi32(_mm256_add_epi32(x.hi, half), N));
}

// 8 x 8 transposition of 16-bit values within each 128-bit half.
QV_AVX2 void transpose(V r[8]) {
  const V t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const V t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const V t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const V t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const V u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const V u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const V u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const V u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  r[0] = _mm256_unpacklo_epi64(u0, u4);
  r[1] = _mm256_unpackhi_epi64(u0, u4);
  r[2] = _mm256_unpacklo_epi64(u1, u5);
  r[3] = _mm256_unpackhi_epi64(u1, u5);
  r[4] = _mm256_unpacklo_epi64(u2, u6);
  r[5] = _mm256_unpackhi_epi64(u2, u6);
  r[6] = _mm256_unpacklo_epi64(u3, u7);
  r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// One forward pass over d[0..7] (each lane an independent transform).
template <bool kSecondPass>
QV_AVX2 void forward(V d[8]) {
  constexpr int kOut = kSecondPass ? kConstBits + kPass1Bits : kConstBits - kPass1Bits;
  const V tmp0 = _mm256_add_epi16(d[0], d[7]), tmp7 = _mm256_sub_epi16(d[0], d[7]);
  const V tmp1 = _mm256_add_epi16(d[1], d[6]), tmp6 = _mm256_sub_epi16(d[1], d[6]);
  const V tmp2 = _mm256_add_epi16(d[2], d[5]), tmp5 = _mm256_sub_epi16(d[2], d[5]);
  const V tmp3 = _mm256_add_epi16(d[3], d[4]), tmp4 = _mm256_sub_epi16(d[3], d[4]);
  const V tmp10 = _mm256_add_epi16(tmp0, tmp3), tmp13 = _mm256_sub_epi16(tmp0, tmp3);
  const V tmp11 = _mm256_add_epi16(tmp1, tmp2), tmp12 = _mm256_sub_epi16(tmp1, tmp2);
  if (kSecondPass) {
    const V round = _mm256_set1_epi16(1 << (kPass1Bits - 1));
    d[0] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(tmp10, tmp11), round), kPass1Bits);
    d[4] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(tmp10, tmp11), round), kPass1Bits);
  } else {
    d[0] = _mm256_slli_epi16(_mm256_add_epi16(tmp10, tmp11), kPass1Bits);
    d[4] = _mm256_slli_epi16(_mm256_sub_epi16(tmp10, tmp11), kPass1Bits);
  }
  d[2] = descale<kOut>(madd(tmp12, tmp13, pairConst(c0541, c0541 + c0765)));
  d[6] = descale<kOut>(madd(tmp12, tmp13, pairConst(c0541 - c1847, c0541)));
  const V z3 = _mm256_add_epi16(tmp4, tmp6), z4 = _mm256_add_epi16(tmp5, tmp7);
  const Wide y3 = madd(z3, z4, pairConst(c1175 - c1961, c1175));
  const Wide y4 = madd(z3, z4, pairConst(c1175, c1175 - c0390));
  d[7] = descale<kOut>(add(madd(tmp4, tmp7, pairConst(c0298 - c0899, -c0899)), y3));
  d[1] = descale<kOut>(add(madd(tmp4, tmp7, pairConst(-c0899, c1501 - c0899)), y4));
  d[5] = descale<kOut>(add(madd(tmp5, tmp6, pairConst(c2053 - c2562, -c2562)), y4));
  d[3] = descale<kOut>(add(madd(tmp5, tmp6, pairConst(-c2562, c3072 - c2562)), y3));
}

// One inverse pass over the coefficients d[0..7], descaled by N.
template <int N>
QV_AVX2 void inverse(V d[8]) {
  const Wide tmp3 = madd(d[2], d[6], pairConst(c0541 + c0765, c0541));
  const Wide tmp2 = madd(d[2], d[6], pairConst(c0541, c0541 - c1847));
  const Wide tmp0 = madd(d[0], d[4], pairConst(1 << kConstBits, 1 << kConstBits));
  const Wide tmp1 = madd(d[0], d[4], pairConst(1 << kConstBits, -(1 << kConstBits)));
  const Wide tmp10 = add(tmp0, tmp3), tmp13 = sub(tmp0, tmp3), tmp11 = add(tmp1, tmp2), tmp12 = sub(tmp1, tmp2);
  const V o0 = d[7], o1 = d[5], o2 = d[3], o3 = d[1];
  const V z3 = _mm256_add_epi16(o0, o2), z4 = _mm256_add_epi16(o1, o3);
  const Wide y3 = madd(z3, z4, pairConst(c1175 - c1961, c1175));
  const Wide y4 = madd(z3, z4, pairConst(c1175, c1175 - c0390));
  const Wide e0 = add(madd(o0, o3, pairConst(c0298 - c0899, -c0899)), y3);
  const Wide e3 = add(madd(o0, o3, pairConst(-c0899, c1501 - c0899)), y4);
  const Wide e1 = add(madd(o1, o2, pairConst(c2053 - c2562, -c2562)), y4);
  const Wide e2 = add(madd(o1, o2, pairConst(-c2562, c3072 - c2562)), y3);
  d[0] = descale<N>(add(tmp10, e3));
  d[7] = descale<N>(sub(tmp10, e3));
  d[1] = descale<N>(add(tmp11, e2));
  d[6] = descale<N>(sub(tmp11, e2));
  d[2] = descale<N>(add(tmp12, e1));
  d[5] = descale<N>(sub(tmp12, e1));
  d[3] = descale<N>(add(tmp13, e0));
  d[4] = descale<N>(sub(tmp13, e0));
}

QV_AVX2 V rowOf(const std::uint16_t* table, int u) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * u)));
}

// Codes the block at src (and the one right of it when `two`) into dst. False when a
// quantised AC coefficient reaches 1024.
template <bool kTwo>
QV_AVX2 bool codeBlocks(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep,
                        const BlockQuantiser& q) {
  V d[8];
  const V centre = _mm256_set1_epi16(128);
  for (int r = 0; r < 8; ++r) {
    const std::uint8_t* row = src + static_cast<std::ptrdiff_t>(r) * srcStep;
    const __m128i bytes = kTwo ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(row))
                               : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    d[r] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), centre);
  }
  // Rows first (lanes are rows after the transposition), then columns; d[u] then holds
  // coefficient row u in natural order.
  transpose(d);
  forward<false>(d);
  transpose(d);
  forward<true>(d);

  V tooLarge = _mm256_setzero_si256();
  const V limit = _mm256_set1_epi16(1023);
  const V notDc = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1);
  for (int u = 0; u < 8; ++u) {
    const V magnitude = _mm256_abs_epi16(d[u]);
    const V product = _mm256_mulhi_epu16(_mm256_add_epi16(magnitude, rowOf(q.corr, u)), rowOf(q.recip, u));
    const V v = _mm256_mulhi_epu16(product, rowOf(q.scale, u));  // product >> (shift - 16)
    const V over = _mm256_cmpgt_epi16(v, limit);
    tooLarge = _mm256_or_si256(tooLarge, u == 0 ? _mm256_and_si256(over, notDc) : over);
    d[u] = _mm256_mullo_epi16(_mm256_sign_epi16(v, d[u]),
                              rowOf(reinterpret_cast<const std::uint16_t*>(q.multiplier), u));
  }
  if (!_mm256_testz_si256(tooLarge, tooLarge)) return false;

  // Columns (lanes are columns), then rows.
  inverse<kConstBits - kPass1Bits>(d);
  transpose(d);
  inverse<kConstBits + kPass1Bits + 3>(d);
  transpose(d);
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  for (int r = 0; r < 8; ++r) {
    // Saturate to -128..127 and move to 0..255: the codec's range limit.
    const __m128i bytes = _mm_xor_si128(
        _mm_packs_epi16(_mm256_castsi256_si128(d[r]), _mm256_extracti128_si256(d[r], 1)), flip);
    std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(r) * dstStep;
    if (kTwo) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), bytes);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), bytes);
    }
  }
  return true;
}

}  // namespace

__attribute__((target("avx2"))) bool codeBlockRangeAvx2(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                                        int dstStep, int bx0, int bx1, int by0, int by1,
                                                        const BlockQuantiser& q) {
  for (int by = by0; by < by1; ++by) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(8 * by) * srcStep;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(8 * by) * dstStep;
    int bx = bx0;
    for (; bx + 2 <= bx1; bx += 2) {
      if (!codeBlocks<true>(s + 8 * bx, srcStep, d + 8 * bx, dstStep, q)) return false;
    }
    if (bx < bx1 && !codeBlocks<false>(s + 8 * bx, srcStep, d + 8 * bx, dstStep, q)) return false;
  }
  return true;
}

}  // namespace qv::prim
