// Load-time set-up of the library: trace defaults, processor dispatch and the loading
// thread's denormal handling. Runs once, when the shared library is loaded.
#pragma once

namespace qv {

// The load-time steps; the shared library's constructor calls it.
void libraryAttach();

// Sets flush-to-zero (underflow masked) and, where the processor has it,
// denormals-are-zero in the calling thread's SSE control register.
void enableFlushToZero();

}  // namespace qv
