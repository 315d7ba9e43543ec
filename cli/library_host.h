// How the command-line host talks to the library: the image buffer in the library's
// convention, the request with its callbacks, progress and cancellation, and results.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "api/qvimorvik30.h"
#include "cli/raster.h"
#include "cli/settings_table.h"

namespace qvcli {

// The signal (SIGINT, SIGTERM or SIGHUP) that asked to stop, else 0; the progress
// callback then cancels the running call, and no output is left.
extern volatile std::sig_atomic_t interrupted;
void installInterruptHandler();

// Interleaved RGB in the library's convention: 8-bit 0..255 or 16-bit 0..32768.
struct RgbBuffer {
  int width = 0;
  int height = 0;
  int depth = 8;
  LargeVector<std::uint16_t> wide;   // 16-bit samples
  LargeVector<std::uint8_t> narrow;  // 8-bit samples
  void* data() { return depth == 16 ? static_cast<void*>(wide.data()) : static_cast<void*>(narrow.data()); }
  int step() const { return width * 3 * (depth / 8); }
};

// Grey is spread to RGB; alpha stays behind in the raster. 16-bit file samples
// (0..65535) map to 0..32768 rounded to nearest; `forceNarrow` gives 8 bits whatever
// the file has.
RgbBuffer toLibrary(const Raster& image, bool forceNarrow = false);
// As toLibrary, but an 8-bit RGB raster hands its samples over instead of copying them;
// they come back with fromLibrary.
RgbBuffer lendToLibrary(Raster* image, bool forceNarrow = false);
// Writes the processed pixels back (grey as the rounded mean of R, G, B), keeping alpha.
// A 16-bit raster given 8-bit pixels becomes 8-bit. The second form takes the pixels
// over where the layouts agree.
void fromLibrary(const RgbBuffer& rgb, Raster* image);
void fromLibrary(RgbBuffer&& rgb, Raster* image);
// Gives back pixels lent and left unchanged: the raster keeps the samples it had (those
// handed over come back; a copy is dropped).
void unchangedFromLibrary(RgbBuffer&& rgb, Raster* image);
// Converts the raster to 8 or 16 bits per sample, rounding to nearest.
void setDepth(Raster* image, int depth);

struct DeblockSettings {
  float strength = static_cast<float>(kDeblockSettings[0].natural);
  float sharpen = static_cast<float>(kDeblockSettings[1].natural);
  float radius = static_cast<float>(kDeblockSettings[2].natural);
  float adaptiveSharpen = static_cast<float>(kDeblockSettings[3].natural);
  float grain = static_cast<float>(kDeblockSettings[4].natural);
};

// In the order of kEnhanceSettings (qvEnhJpegRGB's parameters).
struct EnhanceSettings {
  float strength = static_cast<float>(kEnhanceSettings[0].natural);
  int sampling = static_cast<int>(kEnhanceSettings[1].natural);
  float lumaStrength = static_cast<float>(kEnhanceSettings[2].natural);
  float lumaNoiseScale = static_cast<float>(kEnhanceSettings[3].natural);
  float sharpen = static_cast<float>(kEnhanceSettings[4].natural);
  float radius = static_cast<float>(kEnhanceSettings[5].natural);
  float adaptiveSharpen = static_cast<float>(kEnhanceSettings[6].natural);
  float guideStrength = static_cast<float>(kEnhanceSettings[7].natural);
  float cbStrength = static_cast<float>(kEnhanceSettings[8].natural);
  float crStrength = static_cast<float>(kEnhanceSettings[9].natural);
  float chromaNoiseScale = static_cast<float>(kEnhanceSettings[10].natural);
  float colourRadius = static_cast<float>(kEnhanceSettings[11].natural);
  float colourThreshold = static_cast<float>(kEnhanceSettings[12].natural);
  float saturation = static_cast<float>(kEnhanceSettings[13].natural);
  float grain = static_cast<float>(kEnhanceSettings[14].natural);
};

// The field of kEnhanceSettings[index]; null for the sampling code, which is no float.
float EnhanceSettings::*enhanceField(int index);
// The settings of a preset (values in the order of kEnhanceSettings).
EnhanceSettings enhanceSettingsFrom(const float (&values)[kEnhanceSettingCount]);

// Progress shown on standard error as a bar when it is a terminal and not quieted.
struct Progress {
  bool show = false;
  std::string label;
};

// Whether the settings change the pixels: deblock not at strength 0 without sharpening
// or grain; enhance not at strength 0 without denoising, sharpening, a change of
// saturation or grain.
bool deblockChanges(const DeblockSettings& s);
bool enhanceChanges(const EnhanceSettings& s);
// Whether the library has work in the settings: a change of the pixels, or values it
// refuses (those that are not numbers). Where it has none, hosts leave the pixels as
// they are (unchangedFromLibrary) rather than call it: 16-bit samples would lose their
// last bit through its 0..32768.
bool libraryCalledFor(const DeblockSettings& s);
bool libraryCalledFor(const EnhanceSettings& s);

// Runs the export in place on rgb; returns its result. The first pair reports to the
// library's progress callback of another host (which may cancel); the second shows the
// terminal's bar and cancels on an interrupting signal.
[[nodiscard]] int runDeblock(RgbBuffer& rgb, const DeblockSettings& s, ProgressCallback report, void* user);
[[nodiscard]] int runEnhance(RgbBuffer& rgb, const EnhanceSettings& s, ProgressCallback report, void* user);
[[nodiscard]] int runDeblock(RgbBuffer& rgb, const DeblockSettings& s, Progress& progress);
[[nodiscard]] int runEnhance(RgbBuffer& rgb, const EnhanceSettings& s, Progress& progress);

// The meaning of an export's result, for messages.
std::string describeResult(int result);

}  // namespace qvcli
