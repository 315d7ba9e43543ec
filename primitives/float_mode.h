// The floating-point mode the library computes in: flush-to-zero (with underflow masked)
// and, where the processor has it, denormals-are-zero, in the SSE control register.
//
// The mode belongs to the thread, and the host's threads are the host's: the library sets
// it only while it works on a thread and then puts back that thread's own bits. Each export
// holds a FloatModeScope on the calling thread, and each parallel region holds one on every
// thread of its team (inLibraryTeam). A new thread starts with the SSE state of the thread
// that creates it, so a team is formed while its first thread is back in the mode it had
// outside the library: a thread OpenMP creates during a call never keeps the library's mode.
#pragma once

#include <omp.h>

namespace qv::prim {

// The MXCSR bits of the library's mode on this processor (detected once).
unsigned libraryFloatModeBits() noexcept;

// Sets the library's mode on the calling thread; puts back the thread's previous bits of
// that mode when it ends. Exception flags raised meanwhile are left as they stand.
class FloatModeScope {
 public:
  FloatModeScope() noexcept;
  ~FloatModeScope();
  FloatModeScope(const FloatModeScope&) = delete;
  FloatModeScope& operator=(const FloatModeScope&) = delete;

 private:
  unsigned saved_;
};

// While it lives, the calling thread is in the mode it had before its outermost
// FloatModeScope (unchanged where it holds none).
class OutsideFloatMode {
 public:
  OutsideFloatMode() noexcept;
  ~OutsideFloatMode();
  OutsideFloatMode(const OutsideFloatMode&) = delete;
  OutsideFloatMode& operator=(const OutsideFloatMode&) = delete;

 private:
  unsigned saved_;
};

// Runs `body` on every thread of an OpenMP team of `threads` threads (0: OpenMP's choice),
// each in the library's mode. The body holds the work-sharing loop (`#pragma omp for`),
// which binds to this team.
template <typename Body>
void inLibraryTeam(int threads, Body&& body) {
  const OutsideFloatMode whileFormed;
#pragma omp parallel num_threads(threads > 0 ? threads : omp_get_max_threads())
  {
    const FloatModeScope mode;
    body();
  }
}

}  // namespace qv::prim
