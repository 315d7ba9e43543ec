// Buffers, callbacks and progress for the library's processing exports.
#include "cli/library_host.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "api/qvimorvik30.h"

namespace qvcli {

volatile std::sig_atomic_t interrupted = 0;

namespace {

extern "C" void onInterrupt(int) { interrupted = 1; }

void* allocBlock(int bytes, void*) { return std::malloc(static_cast<std::size_t>(bytes)); }
void freeBlock(void* block, void*) { std::free(block); }

int reportProgress(int done, int total, void* user) {
  const auto* p = static_cast<const Progress*>(user);
  if (p->show) {
    const int width = 30;
    const int filled = static_cast<int>(static_cast<long>(done) * width / total);
    std::fprintf(stderr, "\r%-24.24s [%.*s%*s] %3d%%", p->label.c_str(), filled, "##############################",
                 width - filled, "", static_cast<int>(static_cast<long>(done) * 100 / total));
    std::fflush(stderr);
  }
  return interrupted ? 0 : 1;
}

ImageRequest requestFor(RgbBuffer& rgb, Progress& progress) {
  return ImageRequest{rgb.depth == 16 ? FormatRGB16 : FormatRGB8, rgb.data(), rgb.step(), rgb.data(), rgb.step(),
                      rgb.width, rgb.height, 0, allocBlock, freeBlock, reportProgress, &progress};
}

void endProgress(const Progress& progress) {
  if (progress.show) std::fprintf(stderr, "\r%*s\r", 64, "");
}

}  // namespace

void installInterruptHandler() {
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
}

RgbBuffer toLibrary(const Raster& image, bool forceNarrow) {
  RgbBuffer rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  rgb.depth = image.depth == 16 && !forceNarrow ? 16 : 8;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  (rgb.depth == 16 ? rgb.wide.resize(pixels * 3) : rgb.narrow.resize(pixels * 3));
  // One loop per case, so that each runs without decisions per sample.
  const auto convert = [&](auto* out, auto map) {
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    const std::uint16_t* in = image.samples.data();
    if (image.isGrey()) {
      for (std::size_t p = 0; p < pixels; ++p) out[3 * p] = out[3 * p + 1] = out[3 * p + 2] = map(in[p * channels]);
    } else {
      for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t c = 0; c < 3; ++c) out[3 * p + c] = map(in[p * channels + c]);
      }
    }
  };
  if (rgb.depth == 16) {
    convert(rgb.wide.data(), [](std::uint32_t v) { return static_cast<std::uint16_t>((v * 32768u + 32767u) / 65535u); });
  } else if (image.depth == 16) {
    convert(rgb.narrow.data(), [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); });
  } else {
    convert(rgb.narrow.data(), [](std::uint32_t v) { return static_cast<std::uint8_t>(v); });
  }
  return rgb;
}

void fromLibrary(const RgbBuffer& rgb, Raster* image) {
  const std::size_t pixels = static_cast<std::size_t>(rgb.width) * rgb.height;
  if (rgb.depth == 8 && image->depth == 16) setDepth(image, 8);
  const auto convert = [&](const auto* in, auto map) {
    const std::size_t channels = static_cast<std::size_t>(image->channels);
    std::uint16_t* out = image->samples.data();
    if (image->isGrey()) {
      for (std::size_t p = 0; p < pixels; ++p) {
        out[p * channels] = static_cast<std::uint16_t>((map(in[3 * p]) + map(in[3 * p + 1]) + map(in[3 * p + 2]) + 1) / 3);
      }
    } else {
      for (std::size_t p = 0; p < pixels; ++p) {
        for (std::size_t c = 0; c < 3; ++c) out[p * channels + c] = static_cast<std::uint16_t>(map(in[3 * p + c]));
      }
    }
  };
  if (rgb.depth == 8) {
    convert(rgb.narrow.data(), [](std::uint32_t v) { return v; });
  } else {
    convert(rgb.wide.data(), [](std::uint32_t v) { return v >= 32768u ? 65535u : (v * 65535u + 16384u) / 32768u; });
  }
}

void setDepth(Raster* image, int depth) {
  if (image->depth == depth) return;
  for (auto& v : image->samples) {
    const std::uint32_t s = v;
    v = static_cast<std::uint16_t>(depth == 16 ? s * 257u : (s * 255u + 32767u) / 65535u);
  }
  image->depth = depth;
}

int runDeblock(RgbBuffer& rgb, const DeblockSettings& s, Progress& progress) {
  const ImageRequest req = requestFor(rgb, progress);
  const int r = qvMorvikRGB3(&req, s.strength, s.sharpen, s.radius, s.adaptiveSharpen, s.grain);
  endProgress(progress);
  return r;
}

int runEnhance(RgbBuffer& rgb, const EnhanceSettings& s, Progress& progress) {
  const ImageRequest req = requestFor(rgb, progress);
  const int r = qvEnhJpegRGB(&req, s.strength, s.sampling, s.lumaStrength, s.lumaNoiseScale, s.sharpen, s.radius,
                             s.adaptiveSharpen, s.guideStrength, s.cbStrength, s.crStrength, s.chromaNoiseScale,
                             s.colourRadius, s.colourThreshold, s.saturation, s.grain);
  endProgress(progress);
  return r;
}

std::string describeResult(int result) {
  switch (result) {
    case 1: return "done";
    case 0: return "cancelled";
    case -1: return "refused (bad request or setting)";
    case -2: return "a processing stage failed";
    case -100: return "no strip buffer";
    case -102:
    case -112:
    case -113: return "out of memory";
    case -103:
    case -104: return "internal fault (guard damaged)";
    case -114: return "no memory for the recompression buffer";
    default: return "failed with code " + std::to_string(result);
  }
}

}  // namespace qvcli
