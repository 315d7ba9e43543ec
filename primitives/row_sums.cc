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
  for (int x = 0; x < n; ++x) {
    int v = base[x] + term[x];
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
    acc[x] = static_cast<std::uint16_t>(acc[x] + v);
  }
}

QV_KERNEL_BODY void repeatTwice(const std::int16_t* __restrict in, std::int16_t* __restrict out, int n) {
  for (int k = 0; k < n; ++k) {
    out[2 * k] = in[k];
    out[2 * k + 1] = in[k];
  }
}

}  // namespace

QV_ISA_VARIANTS(void, addRowU8, addU8, (const std::uint8_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_ISA_VARIANTS(void, addRowS16, addS16, (const std::int16_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_ISA_VARIANTS(void, addRowClamped, addClamped,
                (const std::uint8_t* base, const std::int16_t* term, std::uint16_t* acc, int n), (base, term, acc, n))
QV_ISA_VARIANTS(void, repeatRowTwice, repeatTwice, (const std::int16_t* in, std::int16_t* out, int n), (in, out, n))

}  // namespace qv::prim
