#include "cli/thread_waiting.h"

#include <unistd.h>

#include <cstdlib>

namespace qvcli {
namespace {

// The environment variable and value for threads that spin briefly, then sleep.
constexpr const char* kSpinVariable = "GOMP_SPINCOUNT";
constexpr const char* kShortSpin = "3000";

}  // namespace

void restartWithShortSpins(char** argv) {
  if (!argv || !argv[0] || std::getenv("OMP_WAIT_POLICY") || std::getenv(kSpinVariable)) return;
  if (::setenv(kSpinVariable, kShortSpin, 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again (no /proc, say): run as started, with the environment as it was.
  ::unsetenv(kSpinVariable);
}

}  // namespace qvcli
