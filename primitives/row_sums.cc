#include "primitives/row_sums.h"

#include "primitives/cpu_features.h"

namespace qv::prim {
namespace {

// The bodies are plain loops that the compiler vectorises; each is compiled twice, into
// a baseline and an AVX2 function.
#define QV_KERNEL __attribute__((always_inline)) inline

QV_KERNEL void addU8(const std::uint8_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + src[x]);
}

QV_KERNEL void addS16(const std::int16_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + static_cast<std::uint16_t>(src[x]));
}

QV_KERNEL void addClamped(const std::uint8_t* __restrict base, const std::int16_t* __restrict term,
                          std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) {
    int v = base[x] + term[x];
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
    acc[x] = static_cast<std::uint16_t>(acc[x] + v);
  }
}

QV_KERNEL void repeatTwice(const std::int16_t* __restrict in, std::int16_t* __restrict out, int n) {
  for (int k = 0; k < n; ++k) {
    out[2 * k] = in[k];
    out[2 * k + 1] = in[k];
  }
}

#define QV_VARIANTS(name, body, params, args)                          \
  void name##Baseline params { body args; }                            \
  __attribute__((target("avx2"))) void name##Avx2 params { body args; }

QV_VARIANTS(addRowU8, addU8, (const std::uint8_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_VARIANTS(addRowS16, addS16, (const std::int16_t* src, std::uint16_t* acc, int n), (src, acc, n))
QV_VARIANTS(addRowClamped, addClamped,
            (const std::uint8_t* base, const std::int16_t* term, std::uint16_t* acc, int n), (base, term, acc, n))
QV_VARIANTS(repeatRowTwice, repeatTwice, (const std::int16_t* in, std::int16_t* out, int n), (in, out, n))

#undef QV_VARIANTS

bool avx2() { return activeIsa() >= Isa::kAvx2; }

}  // namespace

void addRowU8(const std::uint8_t* src, std::uint16_t* acc, int n) {
  avx2() ? addRowU8Avx2(src, acc, n) : addRowU8Baseline(src, acc, n);
}
void addRowS16(const std::int16_t* src, std::uint16_t* acc, int n) {
  avx2() ? addRowS16Avx2(src, acc, n) : addRowS16Baseline(src, acc, n);
}
void addRowClamped(const std::uint8_t* base, const std::int16_t* term, std::uint16_t* acc, int n) {
  avx2() ? addRowClampedAvx2(base, term, acc, n) : addRowClampedBaseline(base, term, acc, n);
}
void repeatRowTwice(const std::int16_t* in, std::int16_t* out, int n) {
  avx2() ? repeatRowTwiceAvx2(in, out, n) : repeatRowTwiceBaseline(in, out, n);
}

}  // namespace qv::prim
