// Load-time set-up of the library: trace defaults and processor detection. Runs once,
// when the shared library is loaded, and changes nothing in the host's threads.
#pragma once

namespace qv {

// The load-time steps; the shared library's constructor calls it.
void libraryAttach();

}  // namespace qv
