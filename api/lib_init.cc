// The library's load-time steps, run by an ELF constructor when the library is loaded.
#include "api/lib_init.h"

#include "api/trace.h"
#include "primitives/cpu_features.h"
#include "primitives/float_mode.h"

namespace qv {

void libraryAttach() {
  setTrace(0, nullptr);
  prim::machineIsa();            // the processor's instruction sets, detected once for every later dispatch
  prim::libraryFloatModeBits();  // and its denormal handling; the host's own mode is left alone
}

}  // namespace qv

// Only the shared library carries this file's constructor; the internal static library
// used by tests leaves it out, and tests call libraryAttach() where they need it.
__attribute__((constructor)) static void qvLibraryLoad() { qv::libraryAttach(); }
