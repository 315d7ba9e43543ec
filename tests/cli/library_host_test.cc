// When the hosts call the library: settings that change nothing leave it out (and it
// would leave 8-bit pixels as they are), any stage switched on or any value it refuses
// brings it in.
#include "cli/library_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cli/calibrated_settings.h"

namespace qvcli {
namespace {

// Every stage off: deblock at strength 0, and enhance as the calibration leaves pixels
// with no sign of JPEG compression.
DeblockSettings deblockOff() {
  DeblockSettings s;
  s.strength = 0.f;
  s.sharpen = 1.f;
  s.adaptiveSharpen = 1.f;
  s.grain = 0.f;
  return s;
}

EnhanceSettings enhanceOff() {
  EnhanceSettings s = calibratedEnhance(CalibratedSettings{}, 2);
  s.saturation = 1.f;
  s.grain = 0.f;
  return s;
}

// A 300 x 200 picture with edges and texture.
RgbBuffer picture() {
  RgbBuffer rgb;
  rgb.width = 300;
  rgb.height = 200;
  rgb.narrow.resize(static_cast<std::size_t>(rgb.width) * rgb.height * 3);
  for (int y = 0; y < rgb.height; ++y)
    for (int x = 0; x < rgb.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = (x * 7 + y * 3 * (c + 1)) % 256 ^ ((x / 16 + y / 16) % 2 ? 0x55 : 0);
        rgb.narrow[(static_cast<std::size_t>(y) * rgb.width + x) * 3 + c] = static_cast<std::uint8_t>(v);
      }
  return rgb;
}

TEST(LibraryHostTest, SettingsThatChangeNothingLeaveTheLibraryOutAndItWouldChangeNothing) {
  const DeblockSettings d = deblockOff();
  const EnhanceSettings e = enhanceOff();
  EXPECT_FALSE(libraryCalledFor(d));
  EXPECT_FALSE(libraryCalledFor(e));
  // The library itself, given them, gives 8-bit pixels back as they were.
  const RgbBuffer input = picture();
  RgbBuffer out = picture();
  ASSERT_EQ(1, runDeblock(out, d, nullptr, nullptr));
  EXPECT_EQ(input.narrow, out.narrow);
  ASSERT_EQ(1, runEnhance(out, e, nullptr, nullptr));
  EXPECT_EQ(input.narrow, out.narrow);
}

TEST(LibraryHostTest, AnyStageOnOrAValueTheLibraryRefusesCallsIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // (field, value) changed alone from every stage off.
  const std::vector<std::pair<float DeblockSettings::*, float>> deblockCases = {
      {&DeblockSettings::strength, 0.2f}, {&DeblockSettings::sharpen, 1.5f}, {&DeblockSettings::adaptiveSharpen, 1.5f},
      {&DeblockSettings::grain, 0.5f},    {&DeblockSettings::radius, nan},   {&DeblockSettings::strength, nan}};
  for (const auto& [field, value] : deblockCases) {
    DeblockSettings s = deblockOff();
    s.*field = value;
    EXPECT_TRUE(libraryCalledFor(s)) << value;
  }
  const std::vector<std::pair<float EnhanceSettings::*, float>> enhanceCases = {
      {&EnhanceSettings::strength, 0.2f},        {&EnhanceSettings::lumaStrength, 0.5f},
      {&EnhanceSettings::guideStrength, 0.5f},   {&EnhanceSettings::sharpen, 1.5f},
      {&EnhanceSettings::adaptiveSharpen, 1.5f}, {&EnhanceSettings::saturation, 1.2f},
      {&EnhanceSettings::grain, 0.5f},           {&EnhanceSettings::colourRadius, nan},
      {&EnhanceSettings::chromaNoiseScale, nan}};
  for (const auto& [field, value] : enhanceCases) {
    EnhanceSettings s = enhanceOff();
    s.*field = value;
    EXPECT_TRUE(libraryCalledFor(s)) << value;
  }
  // Settings that only shape a stage that is off do not.
  EnhanceSettings shaped = enhanceOff();
  shaped.radius = 3.f;
  shaped.cbStrength = shaped.crStrength = 0.7f;
  shaped.colourRadius = 4.f;
  EXPECT_FALSE(libraryCalledFor(shaped));
}

}  // namespace
}  // namespace qvcli
