// The test photographs (QV_TEST_DATA_DIR, filled by scripts/install-deps.sh). A test that
// needs one starts with QV_NEEDS_PHOTO(name): without the file it is skipped with a
// message that says how to get it, rather than failing.
#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

inline std::string photoPath(const char* name) { return std::string(QV_TEST_DATA_DIR) + "/" + name; }

}  // namespace qv::test

#define QV_NEEDS_PHOTO(name)                                                               \
  do {                                                                                     \
    if (!std::filesystem::exists(::qv::test::photoPath(name))) {                           \
      GTEST_SKIP() << "photograph " << ::qv::test::photoPath(name)                         \
                   << " missing: scripts/install-deps.sh puts the test photographs there"; \
    }                                                                                      \
  } while (false)
