// Trace settings, records and the two configuration exports. Every test starts from the
// settings after load and leaves the settings it found.
#include "api/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api/qvimorvik30.h"
#include "tests/support/trace_state.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable array and not
    // a string literal.
    char name[] = "/tmp/qvtraceXXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string str() const { return path.string(); }
  // Gives an empty string when no log was written, so a missing file fails a comparison with
  // expected records instead of throwing.
  std::string log() const {
    std::ifstream in(path / "qvtrace_log.txt", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// GoogleTest builds a new fixture for each test, so fresh_ is constructed before the body runs and
// destroyed after it.
class TraceTest : public ::testing::Test {
  test::FreshTrace fresh_;
};

TEST_F(TraceTest, DefaultsAfterLoad) {
  const TraceSettings s = traceSettings();
  EXPECT_EQ(0, s.mask);
  EXPECT_STREQ("/tmp/", s.directory);
  // The separator is added even though the directory already ends in one, hence the double slash.
  EXPECT_STREQ("/tmp//qvtrace_log.txt", s.path);
}

// Each call here writes two records, file then mask. The counter runs on when the directory
// changes, so the second log starts at 4.
TEST_F(TraceTest, RecordsAreNumberedAcrossCallsAndDirectories) {
  TempDir a, b;
  EXPECT_EQ(1, setDebugTrace(1, a.str().c_str()));
  EXPECT_EQ(1, setDebugTrace(1, nullptr));  // keeps the directory
  const std::string path = a.str() + "/qvtrace_log.txt";
  EXPECT_EQ("<<<<0: setTrace - traceFile: \n -- " + path +
                " \n>>>>\n"
                "<<<<1: setTrace - traceMask:  1 \n>>>>\n"
                "<<<<2: setTrace - traceFile: \n -- " +
                path +
                " \n>>>>\n"
                "<<<<3: setTrace - traceMask:  1 \n>>>>\n",
            a.log());
  EXPECT_EQ(1, qvSetupLib(3, (b.str() + "/").c_str()));
  EXPECT_EQ("<<<<4: setTrace - traceFile: \n -- " + b.str() +
                "//qvtrace_log.txt \n>>>>\n"
                "<<<<5: setTrace - traceMask:  3 \n>>>>\n",
            b.log());
}

TEST_F(TraceTest, MaskWithoutBitZeroWritesNothingButMovesTheDirectory) {
  TempDir d;
  // Mask 2 has bit zero clear: the result is 0 although the settings are stored, so 0 alone does
  // not mean a refusal.
  EXPECT_EQ(0, setDebugTrace(2, d.str().c_str()));
  EXPECT_FALSE(fs::exists(d.path / "qvtrace_log.txt"));
  EXPECT_EQ(d.str(), traceSettings().directory);
  EXPECT_EQ(d.str() + "/qvtrace_log.txt", traceSettings().path);
}

TEST_F(TraceTest, NegativeMasks) {
  TempDir d;
  // qvSetupLib refuses -1 and changes nothing, while setDebugTrace takes it; bit zero of -1 is
  // set, so records are written.
  EXPECT_EQ(0, qvSetupLib(-1, d.str().c_str()));
  EXPECT_STREQ("/tmp/", traceSettings().directory);
  EXPECT_EQ(0, traceSettings().mask);
  EXPECT_EQ(1, setDebugTrace(-1, d.str().c_str()));
  EXPECT_NE(std::string::npos, d.log().find("traceMask:  -1 \n"));
}

TEST_F(TraceTest, UnwritableDirectoryReturnsZeroAndKeepsCounter) {
  EXPECT_EQ(0, setDebugTrace(1, "/nonexistent/qv/trace"));
  EXPECT_EQ(0, traceSettings().counter);
}

TEST_F(TraceTest, OverlongDirectoryIsRefusedUnchanged) {
  TempDir d;
  // Settings other than the defaults, so that a refusal which reset them would show.
  ASSERT_EQ(0, setDebugTrace(2, d.str().c_str()));
  // "/qvtrace_log.txt" adds 16 characters: 495 makes a path of 511, or 512 with its terminator,
  // and 496 is one too many.
  const std::string fits(495, 'a'), tooLong(496, 'a');
  EXPECT_EQ(0, setDebugTrace(1, tooLong.c_str()));
  EXPECT_EQ(2, traceSettings().mask);
  EXPECT_EQ(d.str(), traceSettings().directory);
  // Accepted, yet 0 because the mask is 0; only the stored path tells it from the refusal above.
  EXPECT_EQ(0, setDebugTrace(0, fits.c_str()));
  EXPECT_EQ(fits + "/qvtrace_log.txt", traceSettings().path);
}

}  // namespace
}  // namespace qv
