// Peak memory and time of qvMorvikRGB3 against image size, on one image buffer processed
// in place: prints megapixels, seconds and the peak resident memory beyond the image.
//
//   qv_peak_memory WIDTH HEIGHT [STRENGTH]
//
// With strength 0 no stage runs and the call only moves every tile through the driver,
// which checks large images (row step x height beyond 2^31 bytes) end to end: the
// result must equal the input.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/qvimorvik30.h"

namespace {
void* allocBlock(int bytes, void*) { return std::malloc(static_cast<std::size_t>(bytes)); }
void freeBlock(void* block, void*) { std::free(block); }
long peakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT [STRENGTH]\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
  const float strength = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 0.5f;
  const std::size_t step = static_cast<std::size_t>(w) * 3;
  std::vector<unsigned char> image(step * h);
  for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
    for (std::size_t x = 0; x < step; ++x) image[y * step + x] = static_cast<unsigned char>((x * 7 + y * 13) >> 2);
  const long before = peakKiB();
  const ImageRequest req = {FormatRGB8,
                            image.data(),
                            static_cast<int>(step),
                            image.data(),
                            static_cast<int>(step),
                            w,
                            h,
                            0,
                            allocBlock,
                            freeBlock,
                            nullptr,
                            nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  const int result = qvMorvikRGB3(&req, strength, 1.f, 1.f, 1.f, 0.f);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bool identical = true;
  if (strength < 0.01f) {
    for (std::size_t y = 0; y < static_cast<std::size_t>(h) && identical; y += 997) {
      for (std::size_t x = 0; x < step; ++x)
        identical &= image[y * step + x] == static_cast<unsigned char>((x * 7 + y * 13) >> 2);
    }
    for (std::size_t x = 0; x < step; ++x) {
      const std::size_t y = static_cast<std::size_t>(h) - 1;
      identical &= image[y * step + x] == static_cast<unsigned char>((x * 7 + y * 13) >> 2);
    }
  }
  std::printf("%dx%d (%.1f MP, %.2f GB): result %d, %.2f s, peak beyond the image %.1f MB%s\n", w, h,
              static_cast<double>(w) * h / 1e6, static_cast<double>(image.size()) / 1e9, result, seconds,
              static_cast<double>(peakKiB() - before) / 1024.0,
              strength < 0.01f ? (identical ? ", output equals input" : ", OUTPUT DIFFERS") : "");
  return result == 1 && identical ? 0 : 1;
}
