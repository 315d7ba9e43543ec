#include "primitives/row_sums.h"

#include "primitives/isa_variants.h"

namespace qv::prim {
namespace {

// Plain loops that the compiler vectorises for each instruction set.

QV_KERNEL_BODY void addU8(const std::uint8_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + src[x]);
}

QV_KERNEL_BODY void addS16(const std::int16_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + static_cast<std::uint16_t>(src[x]));
}

QV_KERNEL_BODY void addClamped(const std::uint8_t* __restrict base, const std::int16_t* __restrict term,
                          std::uint16_t* __restrict acc, int n) {
  // In 16-bit lanes: |term| < 256, so base + term fits.
  for (int x = 0; x < n; ++x) {
    std::int16_t v = static_cast<std::int16_t>(base[x] + term[x]);
    v = v < 0 ? static_cast<std::int16_t>(0) : v;
    v = v > 255 ? static_cast<std::int16_t>(255) : v;
    acc[x] = static_cast<std::uint16_t>(acc[x] + static_cast<std::uint16_t>(v));
  }
}

QV_KERNEL_BODY void repeatTwice(const std::int16_t* __restrict in, std::int16_t* __restrict out, int n) {
  for (int k = 0; k < n; ++k) {
    out[2 * k] = in[k];
    out[2 * k + 1] = in[k];
  }
}

QV_KERNEL_BODY void colourTerms(const std::uint8_t* __restrict cb, const std::uint8_t* __restrict cr,
                                std::int16_t* __restrict r, std::int16_t* __restrict g, std::int16_t* __restrict b,
                                int n) {
  for (int k = 0; k < n; ++k) {
    const int u = cb[k] - 128, v = cr[k] - 128;
    r[k] = static_cast<std::int16_t>((91881 * v) >> 16);
    g[k] = static_cast<std::int16_t>((-22554 * u - 46802 * v) >> 16);
    b[k] = static_cast<std::int16_t>((116130 * u) >> 16);
  }
}

}  // namespace

QV_ISA_VARIANTS(void, ycbcrTermsRow, colourTerms,
                (const std::uint8_t* cb, const std::uint8_t* cr, std::int16_t* r, std::int16_t* g, std::int16_t* b,
                 int n),
                (cb, cr, r, g, b, n))
QV_ISA_VARIANTS(void, addRowU8, addU8, (const std::uint8_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_ISA_VARIANTS(void, addRowS16, addS16, (const std::int16_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_ISA_VARIANTS(void, addRowClamped, addClamped,
                (const std::uint8_t* base, const std::int16_t* term, std::uint16_t* acc, int n), (base, term, acc, n))
QV_ISA_VARIANTS(void, repeatRowTwice, repeatTwice, (const std::int16_t* in, std::int16_t* out, int n), (in, out, n))

}  // namespace qv::prim
