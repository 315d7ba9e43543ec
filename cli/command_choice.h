// The settings qvmorvik's processing commands run an image with: those given, and what
// --strength auto, --sampling auto and the natural preset take from the image's JPEG
// history (the calibration, cli/calibrated_settings.h). qvmorvik and the editor plug-in
// both choose here, so one image gets the same settings from either.
#pragma once

#include <functional>
#include <optional>

#include "cli/calibrated_settings.h"
#include "cli/jpeg_quality.h"
#include "cli/library_host.h"

namespace qvcli {

// deblock: the given settings, with the strength from the history unless one is given.
DeblockSettings chooseDeblock(DeblockSettings given, std::optional<float> strength, const QualityEstimate& e);

// enhance: `base` (a preset's settings with those given over it) with the strength from
// the history unless one is given. With the natural preset and an automatic strength,
// every setting comes from the calibration, and `given` puts those given back over it.
// The recompression's sampling is the calibrated one unless one is given (0, 1 or 2).
EnhanceSettings chooseEnhance(const EnhanceSettings& base, bool naturalPreset,
                              const std::function<void(EnhanceSettings*)>& given, std::optional<float> strength,
                              std::optional<int> sampling, const QualityEstimate& e);

// The settings of the preset of that name, or nullopt for none.
std::optional<EnhanceSettings> presetSettings(const char* name);

}  // namespace qvcli
