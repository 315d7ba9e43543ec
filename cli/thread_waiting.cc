#include "cli/thread_waiting.h"

#include <unistd.h>

#include <cstdlib>

namespace qvcli {

bool waitingLeftToDefault() { return !std::getenv(kWaitPolicyVariable) && !std::getenv("GOMP_SPINCOUNT"); }

void restartWithThreadsThatSleep(char** argv) {
  if (!argv || !argv[0] || !waitingLeftToDefault()) return;
  if (::setenv(kWaitPolicyVariable, kPassiveWaiting, 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again (no /proc, say): run as started, with the environment as it was.
  ::unsetenv(kWaitPolicyVariable);
}

}  // namespace qvcli
