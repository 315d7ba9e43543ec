#include "cli/runtime_restart.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace qvcli {
namespace {

// The environment variable and value for threads that spin briefly, then sleep.
constexpr const char* kSpinVariable = "GOMP_SPINCOUNT";
constexpr const char* kShortSpin = "3000";

constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
constexpr const char* kHugeBlocksTunable = "glibc.malloc.hugetlb";

}  // namespace

std::string tunablesWithHugeBlocks(const char* tunables) {
  const std::string huge = std::string(kHugeBlocksTunable) + "=1";
  if (!tunables || !*tunables) return huge;
  const std::string given(tunables);
  // Tunables are name=value pairs joined by colons.
  const std::string named = std::string(kHugeBlocksTunable) + "=";
  for (std::size_t at = 0; at <= given.size();) {
    const std::size_t end = std::min(given.find(':', at), given.size());
    if (given.compare(at, named.size(), named) == 0) return given;
    at = end + 1;
  }
  return given + ":" + huge;
}

void restartWithRuntimeSettings(char** argv) {
  if (!argv || !argv[0] || std::getenv("OMP_WAIT_POLICY") || std::getenv(kSpinVariable)) return;
  const char* given = std::getenv(kTunablesVariable);
  const std::optional<std::string> tunables = given ? std::optional<std::string>(given) : std::nullopt;
  const std::string restarted = tunablesWithHugeBlocks(given);
  if (::setenv(kSpinVariable, kShortSpin, 1) != 0) return;
  if (::setenv(kTunablesVariable, restarted.c_str(), 1) == 0) {
    ::execv("/proc/self/exe", argv);
  }
  // Not started again (no /proc, say): run as started, with the environment as it was.
  ::unsetenv(kSpinVariable);
  if (tunables) {
    ::setenv(kTunablesVariable, tunables->c_str(), 1);
  } else {
    ::unsetenv(kTunablesVariable);
  }
}

}  // namespace qvcli
