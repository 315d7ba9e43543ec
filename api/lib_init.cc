// The library's load-time steps, run by an ELF constructor when the library is loaded.
#include "api/lib_init.h"

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "api/trace.h"
#include "primitives/cpu_features.h"

namespace qv {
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

}  // namespace

void enableFlushToZero() {
  unsigned csr = _mm_getcsr() | kFlushToZero | kUnderflowMask;
  if (hasDenormalsAreZero()) csr |= kDenormalsAreZero;
  _mm_setcsr(csr);
}

void libraryAttach() {
  setTrace(0, nullptr);
  prim::machineIsa();  // the processor's instruction sets, detected once for every later dispatch
  enableFlushToZero();
}

}  // namespace qv

// Only the shared library carries this file's constructor; the internal static library
// used by tests leaves it out, and tests call libraryAttach() where they need it.
__attribute__((constructor)) static void qvLibraryLoad() { qv::libraryAttach(); }
