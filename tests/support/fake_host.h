// A fake host for the processing exports: a counting strip allocator, a progress recorder
// that can cancel at a chosen call, and helpers that build requests and test images.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "api/qvimorvik30.h"

namespace qv::test {

struct FakeHost {
  int allocs = 0;
  int frees = 0;
  bool allocReturnsNull = false;
  int cancelAtCall = -1;  // index of the progress call that returns 0
  std::vector<int> reports;
  unsigned char* lastBlock = nullptr;
  int lastBytes = 0;

  static void* alloc(int bytes, void* user) {
    auto* host = static_cast<FakeHost*>(user);
    ++host->allocs;
    if (host->allocReturnsNull) return nullptr;
    host->lastBlock = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes)));
    host->lastBytes = bytes;
    return host->lastBlock;
  }
  static void release(void* block, void* user) {
    ++static_cast<FakeHost*>(user)->frees;
    std::free(block);
  }
  static int progress(int done, int total, void* user) {
    auto* host = static_cast<FakeHost*>(user);
    if (total != 10000) std::abort();
    host->reports.push_back(done);
    return static_cast<int>(host->reports.size()) - 1 == host->cancelAtCall ? 0 : 1;
  }

  ImageRequest request(int format, const void* src, int srcStep, void* dst, int dstStep, int width, int height) {
    return ImageRequest{
        format, src, srcStep, dst, dstStep, width, height, 0, &FakeHost::alloc, &FakeHost::release, &FakeHost::progress,
        this};
  }
};

// An interleaved three-channel image of 8- or 16-bit samples with rows `step` bytes apart.
struct HostImage {
  int width = 0;
  int height = 0;
  int bytesPerSample = 1;
  int step = 0;
  std::vector<std::uint8_t> bytes;

  HostImage(int w, int h, int sampleBytes, int padding = 5)
      : width(w),
        height(h),
        bytesPerSample(sampleBytes),
        step(w * 3 * sampleBytes + padding),
        bytes(static_cast<std::size_t>(step) * h, 0) {}

  std::uint8_t* data() { return bytes.data(); }

  // Random samples; 16-bit samples span the whole 0..65535 range.
  void randomise(std::uint32_t seed) {
    std::mt19937 gen(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  }
};

}  // namespace qv::test
