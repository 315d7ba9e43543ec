// The shared library as a host loads it: dlopen, the C exports, the load-time steps.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/qvimorvik30.h"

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

TEST_F(SharedLibraryTest, LoadSetsFlushToZeroAndDenormalsAreZero) {
  EXPECT_EQ(0x8000u, _mm_getcsr() & 0x8000u);
  EXPECT_EQ(0x0800u, _mm_getcsr() & 0x0800u);
  EXPECT_EQ(0x0040u, _mm_getcsr() & 0x0040u);  // every x86-64 processor here has DAZ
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
