#include "primitives/row_sums.h"

#include "primitives/isa_variants.h"
#include "primitives/jfif_colour.h"

namespace qv::prim {
namespace {

// Plain loops that the compiler vectorises for each instruction set.

QV_KERNEL_BODY void addU8(const std::uint8_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + src[x]);
}

QV_KERNEL_BODY void addS16(const std::int16_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + static_cast<std::uint16_t>(src[x]));
}

QV_KERNEL_BODY void addFromLuma(const std::uint8_t* __restrict luma, const std::int16_t* __restrict t0,
                                const std::int16_t* __restrict t1, const std::int16_t* __restrict t2,
                                std::uint16_t* __restrict s0, std::uint16_t* __restrict s1,
                                std::uint16_t* __restrict s2, int n) {
  // In 16-bit lanes: |term| < 256, so luma + term fits.
  const auto clamped = [](int v) {
    std::int16_t c = static_cast<std::int16_t>(v);
    c = c < 0 ? static_cast<std::int16_t>(0) : c;
    c = c > 255 ? static_cast<std::int16_t>(255) : c;
    return static_cast<std::uint16_t>(c);
  };
  for (int x = 0; x < n; ++x) {
    const int l = luma[x];
    s0[x] = static_cast<std::uint16_t>(s0[x] + clamped(l + t0[x]));
    s1[x] = static_cast<std::uint16_t>(s1[x] + clamped(l + t1[x]));
    s2[x] = static_cast<std::uint16_t>(s2[x] + clamped(l + t2[x]));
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
    r[k] = static_cast<std::int16_t>(jfif::redTerm(cr[k]));
    g[k] = static_cast<std::int16_t>(jfif::greenTerm(cb[k], cr[k]));
    b[k] = static_cast<std::int16_t>(jfif::blueTerm(cb[k]));
  }
}

}  // namespace

QV_ISA_VARIANTS(void, ycbcrTermsRow, colourTerms,
                (const std::uint8_t* cb, const std::uint8_t* cr, std::int16_t* r, std::int16_t* g, std::int16_t* b,
                 int n),
                (cb, cr, r, g, b, n))
QV_ISA_VARIANTS(void, addRowU8, addU8, (const std::uint8_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_ISA_VARIANTS(void, addRowS16, addS16, (const std::int16_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_ISA_VARIANTS(void, addRowsFromLuma, addFromLuma,
                (const std::uint8_t* luma, const std::int16_t* t0, const std::int16_t* t1, const std::int16_t* t2,
                 std::uint16_t* s0, std::uint16_t* s1, std::uint16_t* s2, int n),
                (luma, t0, t1, t2, s0, s1, s2, n))

QV_ISA_VARIANTS(void, repeatRowTwice, repeatTwice, (const std::int16_t* in, std::int16_t* out, int n), (in, out, n))

}  // namespace qv::prim
