#include "cli/thread_waiting.h"

#include <unistd.h>

#include <cstdlib>

namespace qvcli {

bool waitingLeftToDefault() { return !std::getenv("OMP_WAIT_POLICY") && !std::getenv(kSpinVariable); }

void restartWithShortSpins(char** argv) {
  if (!argv || !argv[0] || !waitingLeftToDefault()) return;
  if (::setenv(kSpinVariable, kShortSpin, 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again (no /proc, say): run as started, with the environment as it was.
  ::unsetenv(kSpinVariable);
}

}  // namespace qvcli
