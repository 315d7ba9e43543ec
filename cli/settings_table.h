// The settings of the two processing commands and the enhance presets, in one table:
// each setting's name, range, natural default and help. qvmorvik's option is the name with
// two dashes; the Python package's keyword is the name with underscores for its dashes.
// qvmorvik and the GIMP plug-in build their options from it, and the Python package reads
// it through libqvimorvik30-host (qvhostSettings, qvhostPresets); no other place writes a
// default or a preset.
#pragma once

#include <cstdio>
#include <string>

namespace qvcli {

struct SettingInfo {
  const char* option;  // qvmorvik's long option, without the dashes
  const char* help;
  double min;  // as written here, so that a number typed as the bound is within range
  double max;
  double natural;  // the default, and the natural preset's value
};

// The settings both commands have.
inline constexpr SettingInfo kStrength = {"strength", "artifact removal", 0.0, 1.0, 0.5};
inline constexpr SettingInfo kSharpen = {"sharpen", "sharpening, 1 = none", 0.0, 10.0, 1.0};
inline constexpr SettingInfo kRadius = {"radius", "sharpening radius in pixels", 0.3, 5.0, 1.0};
inline constexpr SettingInfo kAdaptive = {"adaptive", "sharpening of edge slopes, 1 = none", 0.0, 10.0, 1.0};
inline constexpr SettingInfo kGrain = {"grain", "film grain", 0.0, 5.0, 0.0};

// qvMorvikRGB3's settings in the order of its parameters.
inline constexpr SettingInfo kDeblockSettings[] = {kStrength, kSharpen, kRadius, kAdaptive, kGrain};
constexpr int kDeblockSettingCount = static_cast<int>(sizeof kDeblockSettings / sizeof kDeblockSettings[0]);

// qvEnhJpegRGB's settings in the order of its parameters. Sampling is a code: 0 4:4:4,
// 1 4:2:2, 2 4:2:0.
inline constexpr SettingInfo kEnhanceSettings[] = {
    kStrength,
    {"sampling", "chroma sampling of the recompression: 0 4:4:4, 1 4:2:2, 2 4:2:0", 0.0, 2.0, 2.0},
    {"luma-denoise", "luma noise threshold", 0.0, 1.0, 0.02},
    {"luma-scale", "shift of luma denoising towards coarse levels", 0.0, 2.0, 0.5},
    kSharpen,
    kRadius,
    kAdaptive,
    {"guide", "luma threshold that keeps colour detail", 0.0, 1.0, 0.02},
    {"cb-denoise", "blue-difference noise threshold", 0.0, 1.0, 0.04},
    {"cr-denoise", "red-difference noise threshold", 0.0, 1.0, 0.04},
    {"chroma-scale", "shift of colour denoising towards coarse levels", 0.0, 2.0, 0.5},
    {"colour-radius", "colour smoothing and edge alignment radius (with sharpening)", 0.0, 10.0, 1.0},
    {"colour-threshold", "luma detail below which colour is not aligned", 0.0, 1.0, 0.02},
    {"saturation", "colour saturation factor", 0.0, 4.0, 1.0},
    kGrain,
};
constexpr int kEnhanceSettingCount = static_cast<int>(sizeof kEnhanceSettings / sizeof kEnhanceSettings[0]);

// "help [min..max, natural: value]": a setting as qvmorvik's options, the editor plug-in's
// dialog and its procedures describe it.
inline std::string settingHelp(const SettingInfo& s) {
  char range[80];
  std::snprintf(range, sizeof range, " [%g..%g, natural: %g]", s.min, s.max, s.natural);
  return s.help + std::string(range);
}

struct PresetInfo {
  const char* name;
  const char* description;
  float values[kEnhanceSettingCount];  // in the order of kEnhanceSettings
};

// The first is the natural preset: every setting at its natural value.
inline constexpr PresetInfo kEnhancePresets[] = {
    {"natural",
     "artifact removal and light denoising (the default)",
     {0.5f, 2, 0.02f, 0.5f, 1.f, 1.f, 1.f, 0.02f, 0.04f, 0.04f, 0.5f, 1.f, 0.02f, 1.f, 0.f}},
    {"gentle", "artifact removal only", {0.5f, 2, 0.f, 0.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.02f, 1.f, 0.f}},
    {"clean",
     "stronger denoising of luma and colour",
     {0.5f, 2, 0.05f, 1.0f, 1.f, 1.f, 1.f, 0.05f, 0.1f, 0.1f, 1.0f, 1.f, 0.02f, 1.f, 0.f}},
    {"crisp",
     "light denoising, then sharpening with colour-edge alignment",
     {0.5f, 2, 0.02f, 0.5f, 1.4f, 1.2f, 1.3f, 0.02f, 0.04f, 0.04f, 0.5f, 1.5f, 0.02f, 1.05f, 0.f}},
    {"film",
     "crisp with a little grain",
     {0.5f, 2, 0.02f, 0.5f, 1.3f, 1.2f, 1.2f, 0.02f, 0.04f, 0.04f, 0.5f, 1.5f, 0.02f, 1.0f, 0.6f}},
};
constexpr int kEnhancePresetCount = static_cast<int>(sizeof kEnhancePresets / sizeof kEnhancePresets[0]);

}  // namespace qvcli
