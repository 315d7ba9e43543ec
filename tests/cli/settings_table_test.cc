// The table of settings and presets: every preset within the ranges, the natural preset
// the natural values, and the settings structures' defaults the table's.
#include "cli/settings_table.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/library_host.h"

namespace qvcli {
namespace {

TEST(SettingsTableTest, PresetsLieWithinTheRangesAndTheFirstIsNatural) {
  EXPECT_STREQ("natural", kEnhancePresets[0].name);
  for (const PresetInfo& p : kEnhancePresets) {
    for (int i = 0; i < kEnhanceSettingCount; ++i) {
      SCOPED_TRACE(std::string(p.name) + " " + kEnhanceSettings[i].option);
      EXPECT_GE(p.values[i], kEnhanceSettings[i].min);
      EXPECT_LE(p.values[i], kEnhanceSettings[i].max);
      if (&p == &kEnhancePresets[0]) EXPECT_EQ(p.values[i], static_cast<float>(kEnhanceSettings[i].natural));
    }
  }
  for (const SettingInfo& s : kDeblockSettings) {
    EXPECT_GE(s.natural, s.min) << s.option;
    EXPECT_LE(s.natural, s.max) << s.option;
  }
}

TEST(SettingsTableTest, StructuresDefaultToTheNaturalPreset) {
  const EnhanceSettings natural = enhanceSettingsFrom(kEnhancePresets[0].values);
  const EnhanceSettings defaults;
  EXPECT_EQ(defaults.sampling, natural.sampling);
  for (int i = 0; i < kEnhanceSettingCount; ++i) {
    if (float EnhanceSettings::*field = enhanceField(i)) EXPECT_EQ(defaults.*field, natural.*field) << i;
  }
  const DeblockSettings d;
  EXPECT_EQ(d.radius, static_cast<float>(kDeblockSettings[2].natural));
}

}  // namespace
}  // namespace qvcli
