/*
 * Settles an image's deblock and enhance settings from three sources in a fixed order of rank: a
 * value given outright, then the calibration for the JPEG history, then the base settings.
 */
#include "cli/command_choice.h"

#include <cstring>

namespace qvcli {

DeblockSettings chooseDeblock(DeblockSettings given, std::optional<float> strength, const QualityEstimate& e) {
  given.strength = strength ? *strength : strengthFor(e, false);
  return given;
}

EnhanceSettings chooseEnhance(const EnhanceSettings& base, bool naturalPreset,
                              const std::function<void(EnhanceSettings*)>& given, std::optional<float> strength,
                              std::optional<int> sampling, const QualityEstimate& e) {
  EnhanceSettings s = base;
  s.strength = strength ? *strength : strengthFor(e, true);
  const EnhanceSettings calibrated = calibratedEnhance(calibratedFor(e), e.samplingCode);
  if (!strength && naturalPreset) {
    s = calibrated;
    if (given) given(&s);
  }
  // Sampling is settled last, so neither `base` nor what `given` wrote for it survives: a given
  // sampling wins, else the calibrated one, even when the strength was given.
  s.sampling = sampling ? *sampling : calibrated.sampling;
  return s;
}

std::optional<EnhanceSettings> presetSettings(const char* name) {
  for (const PresetInfo& p : kEnhancePresets) {
    if (std::strcmp(p.name, name) == 0) return enhanceSettingsFrom(p.values);
  }
  return std::nullopt;
}

}  // namespace qvcli
