// The shared library as a host loads it: dlopen, the C exports, the load-time steps.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/qvimorvik30.h"
#include "tests/support/fake_host.h"

namespace {

namespace fs = std::filesystem;

class SharedLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clear the denormal modes so that the load can be seen setting them.
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
    // Never unloaded: the OpenMP runtime it brings keeps its start-up allocations.
    handle_ = dlopen(QV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(nullptr, handle_) << dlerror();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  template <typename F>
  F* symbol(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

constexpr unsigned kFlushModes = 0x8040;  // flush-to-zero and denormals-are-zero

// A denormal result survives in the calling thread's own arithmetic.
bool keepsDenormals() {
  volatile float tiny = 1e-39f;
  volatile float half = tiny * 0.5f;
  return half != 0.0f;
}

// The library's results on the same pixels with the host's threads in a given mode.
std::vector<unsigned char> deblocked(decltype(qvMorvikRGB3)* deblock, unsigned hostModes) {
  qv::test::FakeHost host;
  qv::test::HostImage src(300, 200, 1);
  src.randomise(3);
  qv::test::HostImage dst(300, 200, 1);
  const unsigned saved = _mm_getcsr();
  _mm_setcsr((saved & ~kFlushModes) | hostModes);
  const ImageRequest request = host.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, 300, 200);
  const int result = deblock(&request, 0.8f, 1.5f, 1.0f, 1.2f, 0.3f);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(1, result);
  EXPECT_EQ(hostModes, after & kFlushModes) << "the call must give the thread its own mode back";
  return dst.bytes;
}

TEST_F(SharedLibraryTest, LeavesTheHostsFloatingPointModeAlone) {
  // SetUp cleared both modes before the load.
  EXPECT_EQ(0u, _mm_getcsr() & kFlushModes);
  EXPECT_TRUE(keepsDenormals());

  auto* deblock = symbol<decltype(qvMorvikRGB3)>("qvMorvikRGB3");
  ASSERT_TRUE(deblock);
  // The first call starts OpenMP's threads; the later host regions run on them.
  const std::vector<unsigned char> plain = deblocked(deblock, 0);
  EXPECT_TRUE(keepsDenormals());
  EXPECT_EQ(plain, deblocked(deblock, kFlushModes)) << "results must not depend on the host's mode";

  std::vector<unsigned> teamModes(4, ~0u);
#pragma omp parallel num_threads(4)
  teamModes[static_cast<std::size_t>(omp_get_thread_num())] = _mm_getcsr() & kFlushModes;
  for (unsigned m : teamModes) EXPECT_EQ(0u, m) << "a thread OpenMP made during a call kept the library's mode";
}

TEST_F(SharedLibraryTest, ExportsWorkThroughTheCBoundary) {
  auto* setup = symbol<decltype(qvSetupLib)>("qvSetupLib");
  auto* trace = symbol<decltype(setDebugTrace)>("setDebugTrace");
  auto* preview = symbol<decltype(qvPreviewAutoLevel)>("qvPreviewAutoLevel");
  auto* views = symbol<decltype(qvRGB2YCbCrAutoLevel)>("qvRGB2YCbCrAutoLevel");
  ASSERT_TRUE(setup && trace && preview && views);
  EXPECT_EQ(nullptr, dlsym(handle_, "_ZN2qv8setTraceEiPKc")) << "internals must stay hidden";

  char dirName[] = "/tmp/qvloadXXXXXX";
  const fs::path dir = mkdtemp(dirName);
  EXPECT_EQ(1, trace(1, dir.c_str()));
  EXPECT_TRUE(fs::exists(dir / "qvtrace_log.txt"));
  EXPECT_EQ(0, setup(0, nullptr));
  fs::remove_all(dir);

  unsigned char px[6] = {255, 0, 0, 255, 0, 0};
  EXPECT_EQ(1, views(px, 6, 2, 1, 1, 0));
  EXPECT_EQ(82, px[4]);
  EXPECT_EQ(1, preview(px, 6, 2, 1, 165.f));  // k = 16
  EXPECT_EQ(164, px[0]);
}

}  // namespace
