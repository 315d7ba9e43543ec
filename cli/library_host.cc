// Buffers, callbacks and progress for the library's processing exports.
#include "cli/library_host.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "api/qvimorvik30.h"

namespace qvcli {

// Carries an image through the library and back: samples are converted or handed over into an RGB
// buffer, an export processes that buffer in place, and the result is written into the raster it
// came from. Between the two conversions the raster keeps its size, depth and alpha, which the way
// back relies on. The exports call back for memory and progress, and this flag, set by the signal
// handler, is what the terminal's progress callback checks to cancel a run.
volatile std::sig_atomic_t interrupted = 0;

namespace {

// Does nothing but store the number, since a signal handler may touch little else than a volatile
// sig_atomic_t; the stopping itself happens at the next progress report.
extern "C" void onInterrupt(int signal) { interrupted = signal; }

void* allocBlock(int bytes, void*) { return std::malloc(static_cast<std::size_t>(bytes)); }
void freeBlock(void* block, void*) { std::free(block); }

// The user pointer must be the Progress passed with the request. With done 3 of total 4 the bar
// gets 3 * 30 / 4 = 22 marks, 8 blanks and 75%. The products are taken as long so that a large
// count does not overflow an int.
int reportProgress(int done, int total, void* user) {
  const auto* p = static_cast<const Progress*>(user);
  if (p->show) {
    const int width = 30;
    const int filled = static_cast<int>(static_cast<long>(done) * width / total);
    std::fprintf(stderr, "\r%-24.24s [%.*s%*s] %3d%%", p->label.c_str(), filled, "##############################",
                 width - filled, "", static_cast<int>(static_cast<long>(done) * 100 / total));
    std::fflush(stderr);
  }
  // Zero tells the library to cancel. This is decided even when no bar is shown, so a quiet run
  // can be interrupted too.
  return interrupted ? 0 : 1;
}

// The request of a call that processes rgb in place.
ImageRequest requestFor(RgbBuffer& rgb, ProgressCallback report, void* user) {
  // Filled by position, so the order must follow ImageRequest's fields. Source and destination are
  // the same samples, and the pointers hold only while rgb is neither resized nor moved.
  return ImageRequest{rgb.depth == 16 ? FormatRGB16 : FormatRGB8,
                      rgb.data(),
                      rgb.step(),
                      rgb.data(),
                      rgb.step(),
                      rgb.width,
                      rgb.height,
                      0,
                      allocBlock,
                      freeBlock,
                      report,
                      user};
}

void endProgress(const Progress& progress) {
  // The bar takes 62 columns (label 24, brackets and spaces 4, marks 30, percentage 4), so 64
  // blanks wipe it, and the last return leaves the cursor at the line's start.
  if (progress.show) std::fprintf(stderr, "\r%*s\r", 64, "");
}

}  // namespace

void installInterruptHandler() {
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // The handler stays installed after a signal, so a second interrupt only sets the flag again and
  // does not end the process.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &sa, nullptr);
}

namespace {

// One loop per case, so that each runs without decisions per sample.
template <typename In, typename Out, typename Map>
void spreadToRgb(const Raster& image, const In* in, Out* out, Map map) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const std::size_t channels = static_cast<std::size_t>(image.channels);
  if (image.isGrey()) {
    // Stepping by the channel count passes over an alpha sample where there is one.
    for (std::size_t p = 0; p < pixels; ++p) out[3 * p] = out[3 * p + 1] = out[3 * p + 2] = map(in[p * channels]);
  } else {
    for (std::size_t p = 0; p < pixels; ++p) {
      for (std::size_t c = 0; c < 3; ++c) out[3 * p + c] = map(in[p * channels + c]);
    }
  }
}

template <typename In, typename Out, typename Map>
void gatherFromRgb(const In* in, Raster* image, Out* out, Map map) {
  const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
  const std::size_t channels = static_cast<std::size_t>(image->channels);
  if (image->isGrey()) {
    for (std::size_t p = 0; p < pixels; ++p) {
      // Adding 1 before dividing by 3 rounds to nearest: 10, 10, 11 gives 32 / 3 = 10, and 10, 11,
      // 11 gives 33 / 3 = 11. The values are mapped to the file's range before they are averaged.
      out[p * channels] = static_cast<Out>((map(in[3 * p]) + map(in[3 * p + 1]) + map(in[3 * p + 2]) + 1) / 3);
    }
  } else {
    for (std::size_t p = 0; p < pixels; ++p) {
      for (std::size_t c = 0; c < 3; ++c) out[p * channels + c] = static_cast<Out>(map(in[3 * p + c]));
    }
  }
}

// True where raster and buffer hold the same bytes in the same order, so that the vector itself
// can change hands.
bool sharesLayout(const Raster& image, int depth) { return image.channels == 3 && image.depth == 8 && depth == 8; }

}  // namespace

RgbBuffer toLibrary(const Raster& image, bool forceNarrow) {
  RgbBuffer rgb;
  rgb.width = image.width;
  rgb.height = image.height;
  rgb.depth = image.depth == 16 && !forceNarrow ? 16 : 8;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  (rgb.depth == 16 ? rgb.wide.resize(pixels * 3) : rgb.narrow.resize(pixels * 3));
  if (rgb.depth == 16) {
    // The largest sum, 65535 * 32768 + 32767, is 2147483647 and fits 32 bits; it gives 32768, the
    // top of the library's range.
    spreadToRgb(image, image.wide.data(), rgb.wide.data(),
                [](std::uint32_t v) { return static_cast<std::uint16_t>((v * 32768u + 32767u) / 65535u); });
  } else if (image.depth == 16) {
    // Half of 65535 is added to round: 128 becomes 0 and 129 becomes 1.
    spreadToRgb(image, image.wide.data(), rgb.narrow.data(),
                [](std::uint32_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); });
  } else {
    spreadToRgb(image, image.narrow.data(), rgb.narrow.data(), [](std::uint8_t v) { return v; });
  }
  return rgb;
}

RgbBuffer lendToLibrary(Raster* image, bool forceNarrow) {
  // Other layouts are copied, and the raster then keeps its samples.
  if (!sharesLayout(*image, 8)) return toLibrary(*image, forceNarrow);
  RgbBuffer rgb;
  rgb.width = image->width;
  rgb.height = image->height;
  rgb.depth = 8;
  rgb.narrow = std::move(image->narrow);
  // Leaves the vector definitely empty, which fromLibrary's size check recognises as lent.
  image->narrow = {};
  return rgb;
}

void fromLibrary(const RgbBuffer& rgb, Raster* image) {
  // Comes before the size check and the copy, because gathering writes only colour: alpha has to
  // be at the new depth already. A 16-bit buffer expects a 16-bit raster.
  if (rgb.depth == 8 && image->depth == 16) setDepth(image, 8);  // alpha too
  // Samples lent to the library are not there.
  if (image->sampleCount() != (image->depth == 16 ? image->wide.size() : image->narrow.size())) image->allocate();
  if (rgb.depth == 8) {
    gatherFromRgb(rgb.narrow.data(), image, image->narrow.data(), [](std::uint32_t v) { return v; });
  } else {
    // Values above 32768 are held at white; otherwise the result would pass 65535 and wrap when
    // narrowed. In range, 16384 gives 32768.
    gatherFromRgb(rgb.wide.data(), image, image->wide.data(),
                  [](std::uint32_t v) { return v >= 32768u ? 65535u : (v * 65535u + 16384u) / 32768u; });
  }
}

// After a takeover rgb holds no samples, and whatever the raster still had is replaced without
// being allocated anew.
void fromLibrary(RgbBuffer&& rgb, Raster* image) {
  if (!sharesLayout(*image, rgb.depth)) return fromLibrary(static_cast<const RgbBuffer&>(rgb), image);
  image->narrow = std::move(rgb.narrow);
  rgb.narrow = {};
}

void unchangedFromLibrary(RgbBuffer&& rgb, Raster* image) {
  // Only an 8-bit RGB raster hands its samples over (lendToLibrary).
  if (!sharesLayout(*image, rgb.depth)) return;
  image->narrow = std::move(rgb.narrow);
  rgb.narrow = {};
}

void setDepth(Raster* image, int depth) {
  if (image->depth == depth) return;
  if (depth == 16) {
    image->wide.assign(image->narrow.begin(), image->narrow.end());
    // 257 maps 255 to exactly 65535, and narrowing again returns the same 8-bit value.
    for (auto& v : image->wide) v = static_cast<std::uint16_t>(v * 257u);
    image->narrow = {};
  } else {
    image->narrow.resize(image->wide.size());
    for (std::size_t i = 0; i < image->wide.size(); ++i) {
      image->narrow[i] = static_cast<std::uint8_t>((image->wide[i] * 255u + 32767u) / 65535u);
    }
    image->wide = {};
  }
  // Set last, once the samples are in the vector that the new depth selects.
  image->depth = depth;
}

float EnhanceSettings::*enhanceField(int index) {
  // Positions must match kEnhanceSettings; the null holds the place of the integer sampling code.
  static constexpr float EnhanceSettings::*kFields[kEnhanceSettingCount] = {&EnhanceSettings::strength,
                                                                            nullptr,
                                                                            &EnhanceSettings::lumaStrength,
                                                                            &EnhanceSettings::lumaNoiseScale,
                                                                            &EnhanceSettings::sharpen,
                                                                            &EnhanceSettings::radius,
                                                                            &EnhanceSettings::adaptiveSharpen,
                                                                            &EnhanceSettings::guideStrength,
                                                                            &EnhanceSettings::cbStrength,
                                                                            &EnhanceSettings::crStrength,
                                                                            &EnhanceSettings::chromaNoiseScale,
                                                                            &EnhanceSettings::colourRadius,
                                                                            &EnhanceSettings::colourThreshold,
                                                                            &EnhanceSettings::saturation,
                                                                            &EnhanceSettings::grain};
  return index >= 0 && index < kEnhanceSettingCount ? kFields[index] : nullptr;
}

EnhanceSettings enhanceSettingsFrom(const float (&values)[kEnhanceSettingCount]) {
  EnhanceSettings s;
  for (int i = 0; i < kEnhanceSettingCount; ++i) {
    // A null field skips the sampling code, which is set from values[1] after the loop.
    if (float EnhanceSettings::*field = enhanceField(i)) s.*field = values[i];
  }
  s.sampling = static_cast<int>(values[1]);
  return s;
}

bool deblockChanges(const DeblockSettings& s) {
  return s.strength != 0.f || s.sharpen != 1.f || s.adaptiveSharpen != 1.f || s.grain != 0.f;
}

bool enhanceChanges(const EnhanceSettings& s) {
  return s.strength != 0.f || s.lumaStrength != 0.f || s.guideStrength != 0.f || s.sharpen != 1.f ||
         s.adaptiveSharpen != 1.f || s.saturation != 1.f || s.grain != 0.f;
}

bool libraryCalledFor(const DeblockSettings& s) {
  const float values[] = {s.strength, s.sharpen, s.radius, s.adaptiveSharpen, s.grain};
  return deblockChanges(s) ||
         !std::all_of(std::begin(values), std::end(values), [](float v) { return std::isfinite(v); });
}

bool libraryCalledFor(const EnhanceSettings& s) {
  for (int i = 0; i < kEnhanceSettingCount; ++i) {
    if (float EnhanceSettings::*field = enhanceField(i); field && !std::isfinite(s.*field)) return true;
  }
  return enhanceChanges(s);
}

int runDeblock(RgbBuffer& rgb, const DeblockSettings& s, ProgressCallback report, void* user) {
  // The request lives on this stack frame, so it serves only for the duration of the call.
  const ImageRequest req = requestFor(rgb, report, user);
  return qvMorvikRGB3(&req, s.strength, s.sharpen, s.radius, s.adaptiveSharpen, s.grain);
}

int runEnhance(RgbBuffer& rgb, const EnhanceSettings& s, ProgressCallback report, void* user) {
  const ImageRequest req = requestFor(rgb, report, user);
  // Neighbouring floats swapped here would still compile, so the order needs checking against the
  // export's parameters.
  return qvEnhJpegRGB(&req, s.strength, s.sampling, s.lumaStrength, s.lumaNoiseScale, s.sharpen, s.radius,
                      s.adaptiveSharpen, s.guideStrength, s.cbStrength, s.crStrength, s.chromaNoiseScale,
                      s.colourRadius, s.colourThreshold, s.saturation, s.grain);
}

int runDeblock(RgbBuffer& rgb, const DeblockSettings& s, Progress& progress) {
  // The four-argument form does the work; reportProgress casts the pointer back to Progress.
  const int r = runDeblock(rgb, s, reportProgress, &progress);
  endProgress(progress);
  return r;
}

int runEnhance(RgbBuffer& rgb, const EnhanceSettings& s, Progress& progress) {
  const int r = runEnhance(rgb, s, reportProgress, &progress);
  // The bar is wiped whatever the result, so that a message printed next starts on a clear line.
  endProgress(progress);
  return r;
}

// Only 1 means the pixels were processed; a code not listed is shown by its number.
std::string describeResult(int result) {
  switch (result) {
    case 1:
      return "done";
    case 0:
      return "cancelled";
    case -1:
      return "refused (bad request or setting)";
    case -2:
      return "a processing stage failed";
    case -100:
      return "no strip buffer";
    case -102:
    case -112:
    case -113:
      return "out of memory";
    case -103:
    case -104:
      return "internal fault (guard damaged)";
    case -114:
      return "no memory for the recompression buffer";
    default:
      return "failed with code " + std::to_string(result);
  }
}

}  // namespace qvcli
