#include "primitives/float_mode.h"

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

namespace qv::prim {
namespace {

constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kUnderflowMask = 0x0800;
constexpr unsigned kDenormalsAreZero = 0x0040;

// MXCSR_MASK from an FXSAVE image tells whether the processor has denormals-are-zero;
// a zero mask means the default 0xFFBF, which lacks it.
bool hasDenormalsAreZero() {
  alignas(16) unsigned char area[512];
  std::memset(area, 0, sizeof area);
  __asm__ volatile("fxsave %0" : "=m"(area));
  std::uint32_t mask;
  std::memcpy(&mask, area + 28, sizeof mask);
  if (mask == 0) mask = 0xFFBF;
  return (mask & kDenormalsAreZero) != 0;
}

// Per thread: how many FloatModeScopes it holds, and its bits from before the outermost.
struct ThreadMode {
  int depth = 0;
  unsigned outside = 0;
};
thread_local ThreadMode tMode;

void setModeBits(unsigned bits) {
  const unsigned mode = libraryFloatModeBits();
  _mm_setcsr((_mm_getcsr() & ~mode) | (bits & mode));
}

}  // namespace

unsigned libraryFloatModeBits() noexcept {
  static const unsigned bits = kFlushToZero | kUnderflowMask | (hasDenormalsAreZero() ? kDenormalsAreZero : 0u);
  return bits;
}

FloatModeScope::FloatModeScope() noexcept : saved_(_mm_getcsr()) {
  if (tMode.depth++ == 0) tMode.outside = saved_;
  _mm_setcsr(saved_ | libraryFloatModeBits());
}

FloatModeScope::~FloatModeScope() {
  --tMode.depth;
  setModeBits(saved_);
}

OutsideFloatMode::OutsideFloatMode() noexcept : saved_(_mm_getcsr()) {
  if (tMode.depth > 0) setModeBits(tMode.outside);
}

OutsideFloatMode::~OutsideFloatMode() { setModeBits(saved_); }

}  // namespace qv::prim
