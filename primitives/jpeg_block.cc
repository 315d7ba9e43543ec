// Integer DCT pair and quantiser of the baseline codec, in libjpeg-turbo's arithmetic:
// 13-bit constants, 2 extra bits between passes, rounding right shifts.
#include "primitives/jpeg_block.h"

#include <cstdlib>

#include "primitives/isa_variants.h"
#include "primitives/jpeg_block_simd.h"

namespace qv::prim {
namespace {

constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

constexpr std::int32_t c0298 = 2446, c0390 = 3196, c0541 = 4433, c0765 = 6270, c0899 = 7373, c1175 = 9633,
                       c1501 = 12299, c1847 = 15137, c1961 = 16069, c2053 = 16819, c2562 = 20995, c3072 = 25172;

inline std::int32_t descale(std::int32_t x, int n) { return (x + (1 << (n - 1))) >> n; }

// The transforms run on 8 x 8 arrays d[k][lane]: eight independent one-dimensional
// transforms side by side, one per lane, so that every statement is a vector operation.
using Lanes = std::int32_t[8][8];

// Forward transform of each lane's 8 values d[0..7][lane]; the second pass also removes
// the first pass's extra bits (results scaled by 8 overall).
template <bool kSecondPass>
inline void forwardLanes(Lanes& d) {
  constexpr int kOut = kSecondPass ? kConstBits + kPass1Bits : kConstBits - kPass1Bits;
  for (int l = 0; l < 8; ++l) {
    const std::int32_t tmp0 = d[0][l] + d[7][l], tmp7 = d[0][l] - d[7][l];
    const std::int32_t tmp1 = d[1][l] + d[6][l], tmp6 = d[1][l] - d[6][l];
    const std::int32_t tmp2 = d[2][l] + d[5][l], tmp5 = d[2][l] - d[5][l];
    const std::int32_t tmp3 = d[3][l] + d[4][l], tmp4 = d[3][l] - d[4][l];
    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if (kSecondPass) {
      d[0][l] = descale(tmp10 + tmp11, kPass1Bits);
      d[4][l] = descale(tmp10 - tmp11, kPass1Bits);
    } else {
      d[0][l] = (tmp10 + tmp11) * (1 << kPass1Bits);
      d[4][l] = (tmp10 - tmp11) * (1 << kPass1Bits);
    }
    const std::int32_t z1 = (tmp12 + tmp13) * c0541;
    d[2][l] = descale(z1 + tmp13 * c0765, kOut);
    d[6][l] = descale(z1 - tmp12 * c1847, kOut);
    const std::int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * c1175;
    const std::int32_t y1 = -(tmp4 + tmp7) * c0899, y2 = -(tmp5 + tmp6) * c2562;
    const std::int32_t y3 = -(tmp4 + tmp6) * c1961 + z5, y4 = -(tmp5 + tmp7) * c0390 + z5;
    d[7][l] = descale(tmp4 * c0298 + y1 + y3, kOut);
    d[5][l] = descale(tmp5 * c2053 + y2 + y4, kOut);
    d[3][l] = descale(tmp6 * c3072 + y2 + y3, kOut);
    d[1][l] = descale(tmp7 * c1501 + y1 + y4, kOut);
  }
}

// Inverse transform of each lane's 8 coefficients d[0..7][lane], descaled by `shift`.
inline void inverseLanes(Lanes& d, int shift) {
  for (int l = 0; l < 8; ++l) {
    std::int32_t z2 = d[2][l], z3 = d[6][l];
    const std::int32_t z1 = (z2 + z3) * c0541;
    const std::int32_t tmp2 = z1 - z3 * c1847, tmp3 = z1 + z2 * c0765;
    z2 = d[0][l];
    z3 = d[4][l];
    const std::int32_t tmp0 = (z2 + z3) * (1 << kConstBits), tmp1 = (z2 - z3) * (1 << kConstBits);
    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    const std::int32_t o0 = d[7][l], o1 = d[5][l], o2 = d[3][l], o3 = d[1][l];
    const std::int32_t z5 = (o0 + o2 + o1 + o3) * c1175;
    const std::int32_t y1 = -(o0 + o3) * c0899, y2 = -(o1 + o2) * c2562;
    const std::int32_t y3 = -(o0 + o2) * c1961 + z5, y4 = -(o1 + o3) * c0390 + z5;
    const std::int32_t e0 = o0 * c0298 + y1 + y3, e1 = o1 * c2053 + y2 + y4;
    const std::int32_t e2 = o2 * c3072 + y2 + y3, e3 = o3 * c1501 + y1 + y4;
    d[0][l] = descale(tmp10 + e3, shift);
    d[7][l] = descale(tmp10 - e3, shift);
    d[1][l] = descale(tmp11 + e2, shift);
    d[6][l] = descale(tmp11 - e2, shift);
    d[2][l] = descale(tmp12 + e1, shift);
    d[5][l] = descale(tmp12 - e1, shift);
    d[3][l] = descale(tmp13 + e0, shift);
    d[4][l] = descale(tmp13 - e0, shift);
  }
}

inline void transpose8(const Lanes& in, Lanes& out) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) out[j][i] = in[i][j];
}

// The decoder's post-transform range limit: libjpeg looks x & 1023 up in a table that
// adds 128 and saturates, and so wraps far-out values; the same as selects.
inline std::uint8_t rangeLimit(std::int32_t x) {
  const std::int32_t i = x & 1023;
  return static_cast<std::uint8_t>(i < 128 ? 128 + i : i < 512 ? 255 : i < 896 ? 0 : i - 896);
}

}  // namespace

BlockQuantiser::BlockQuantiser(const unsigned table[64]) {
  for (int i = 0; i < 64; ++i) {
    // Division by d = 8 q as a multiplication by a rounded 16-bit reciprocal.
    const std::uint32_t d = table[i] << 3;
    int b = 31 - __builtin_clz(d);  // floor(log2 d)
    int r = 16 + b;
    std::uint32_t fq = (1u << r) / d;
    const std::uint32_t fr = (1u << r) % d;
    std::uint32_t c = d / 2;
    if (fr == 0) {
      fq >>= 1;
      --r;
    } else if (fr <= d / 2) {
      ++c;
    } else {
      ++fq;
    }
    recip[i] = static_cast<std::uint16_t>(fq);
    corr[i] = static_cast<std::uint16_t>(c);
    shift[i] = static_cast<std::uint8_t>(r);
    scale[i] = static_cast<std::uint16_t>(1u << (32 - r));
    multiplier[i] = static_cast<std::int16_t>(table[i]);
  }
}

namespace {

// Reads the block at src and writes the decoded block to dst (which may be src).
__attribute__((always_inline)) inline bool codeBlockInline(const std::uint8_t* src, int srcStep, std::uint8_t* dst,
                                                           int dstStep, const BlockQuantiser& q) {
  // Forward: rows (each lane one row, so the block enters transposed), then columns.
  Lanes a, b;
  for (int r = 0; r < 8; ++r) {
    const std::uint8_t* row = src + static_cast<std::ptrdiff_t>(r) * srcStep;
    for (int k = 0; k < 8; ++k) a[k][r] = static_cast<std::int32_t>(row[k]) - 128;
  }
  forwardLanes<false>(a);  // a[k][r]: row r, horizontal frequency k
  transpose8(a, b);        // b[r][k]
  forwardLanes<true>(b);   // b[u][k]: the coefficients in natural order

  // Quantise by reciprocal multiplication, then dequantise.
  std::int32_t* coef = &b[0][0];
  std::uint32_t tooLarge = 0;
  for (int i = 0; i < 64; ++i) {
    const std::int32_t t = coef[i];
    const std::uint32_t magnitude = static_cast<std::uint32_t>(t < 0 ? -t : t);
    const std::int32_t v = static_cast<std::int32_t>(((magnitude + q.corr[i]) * q.recip[i]) >> q.shift[i]);
    tooLarge |= static_cast<std::uint32_t>(i != 0 && v >= 1024);
    coef[i] = (t < 0 ? -v : v) * q.multiplier[i];
  }
  if (tooLarge) return false;

  // Inverse: columns (each lane one column), then rows. A column without AC terms gives
  // its DC value in every row, which the full formula computes as well.
  inverseLanes(b, kConstBits - kPass1Bits);      // b[r][c]
  transpose8(b, a);                              // a[c][r]
  inverseLanes(a, kConstBits + kPass1Bits + 3);  // a[x][r]
  transpose8(a, b);                              // b[r][x]
  for (int r = 0; r < 8; ++r) {
    std::uint8_t* row = dst + static_cast<std::ptrdiff_t>(r) * dstStep;
    for (int x = 0; x < 8; ++x) row[x] = rangeLimit(b[r][x]);
  }
  return true;
}

bool codeBlockRangeBaseline(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1,
                            int by0, int by1, const BlockQuantiser& q) {
  for (int by = by0; by < by1; ++by) {
    const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(8 * by) * srcStep;
    std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(8 * by) * dstStep;
    for (int bx = bx0; bx < bx1; ++bx) {
      if (!codeBlockInline(s + 8 * bx, srcStep, d + 8 * bx, dstStep, q)) return false;
    }
  }
  return true;
}

}  // namespace

bool codeBlockRange(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1, int by0,
                    int by1, const BlockQuantiser& q) {
  return isaVariant(&codeBlockRangeBaseline, &codeBlockRangeAvx2, &codeBlockRangeAvx512)(src, srcStep, dst, dstStep,
                                                                                         bx0, bx1, by0, by1, q);
}

int jpegCodeBlocks(const JpegPlanes& planes, int width, int height, JpegSampling sampling, int quality) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return 0;
  unsigned tables[2][64];
  jpegScaleTable(kJpegBaseTables[0], quality, tables[0]);
  jpegScaleTable(kJpegBaseTables[1], quality, tables[1]);
  const BlockQuantiser luma(tables[0]), chroma(tables[1]);
  const int hs = sampling == JpegSampling::k1x1 ? 1 : 2;
  const int vs = sampling == JpegSampling::k2x2 ? 2 : 1;
  for (int c = 0; c < 3; ++c) {
    // The blocks that cover the component's own samples; the codec pads MCUs beyond them
    // with blocks of no data, which decode outside the picture.
    const int cw = c == 0 ? width : (width + hs - 1) / hs;
    const int ch = c == 0 ? height : (height + vs - 1) / vs;
    if (!codeBlockRange(planes.data[c], planes.step[c], planes.data[c], planes.step[c], 0, (cw + 7) / 8, 0,
                        (ch + 7) / 8, c == 0 ? luma : chroma)) {
      return 0;
    }
  }
  return 1;
}

}  // namespace qv::prim
