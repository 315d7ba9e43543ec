// The "jpeg-settings" parasite GIMP attaches to an image opened from a JPEG file, read
// into the facts qvmorvik reads from the file itself.
#include "gimp/jpeg_parasite.h"

#include <gtest/gtest.h>

#include <vector>

#include "cli/jpeg_quality.h"

namespace {

// colour space, quality, components, tables; sampling factors; tables (big-endian).
std::vector<std::uint8_t> parasite(int colourSpace, int quality, std::vector<std::uint8_t> factors, int tables) {
  std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(colourSpace), static_cast<std::uint8_t>(quality),
                                 static_cast<std::uint8_t>(factors.size() / 2), static_cast<std::uint8_t>(tables)};
  for (const std::uint8_t f : factors) p.push_back(f);
  for (int t = 0; t < tables; ++t) {
    for (int k = 0; k < 64; ++k) {
      const int step = 300 * t + k + 1;  // above 255 in the second table: both bytes count
      p.push_back(static_cast<std::uint8_t>(step >> 8));
      p.push_back(static_cast<std::uint8_t>(step & 0xFF));
    }
  }
  return p;
}

TEST(JpegParasite, StandardTablesComeFromTheQualityAndTheSamplingFromTheFactors) {
  const auto p = parasite(3, 35, {2, 2, 1, 1, 1, 1}, 0);
  const auto facts = qvgimp::factsFromJpegSettings(p.data(), p.size());
  ASSERT_TRUE(facts);
  EXPECT_EQ(3, facts->components);
  EXPECT_EQ(2, facts->hSampling);
  EXPECT_EQ(2, facts->vSampling);
  ASSERT_TRUE(facts->haveTables[0] && facts->haveTables[1]);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(static_cast<unsigned>(qvcli::standardStep(0, k, 35)), facts->tables[0][k]);
    EXPECT_EQ(static_cast<unsigned>(qvcli::standardStep(1, k, 35)), facts->tables[1][k]);
  }
  EXPECT_EQ(35, qvcli::estimateQuality(*facts).quality);
}

TEST(JpegParasite, OtherTablesAreReadAsStored) {
  const auto p = parasite(3, 0, {2, 1, 1, 1, 1, 1}, 2);
  const auto facts = qvgimp::factsFromJpegSettings(p.data(), p.size());
  ASSERT_TRUE(facts);
  EXPECT_EQ(2, facts->hSampling);
  EXPECT_EQ(1, facts->vSampling);
  EXPECT_EQ(1u, facts->tables[0][0]);
  EXPECT_EQ(64u, facts->tables[0][63]);
  EXPECT_EQ(301u, facts->tables[1][0]);
  const auto grey = parasite(1, 0, {1, 1}, 1);
  const auto greyFacts = qvgimp::factsFromJpegSettings(grey.data(), grey.size());
  ASSERT_TRUE(greyFacts);
  EXPECT_TRUE(greyFacts->haveTables[0]);
  EXPECT_FALSE(greyFacts->haveTables[1]);
}

TEST(JpegParasite, MalformedOrUnusableParasitesGiveNothing) {
  EXPECT_FALSE(qvgimp::factsFromJpegSettings(nullptr, 0));
  const std::uint8_t shortHeader[] = {3, 50, 3};
  EXPECT_FALSE(qvgimp::factsFromJpegSettings(shortHeader, sizeof shortHeader));
  const std::vector<std::vector<std::uint8_t>> bad = {
      parasite(4, 50, {1, 1, 1, 1, 1, 1, 1, 1}, 0),  // CMYK
      parasite(3, 0, {2, 2, 1, 1, 1, 1}, 0),         // no tables and no quality
      parasite(3, 50, {0, 2, 1, 1, 1, 1}, 0),        // a zero sampling factor
  };
  for (const auto& p : bad) EXPECT_FALSE(qvgimp::factsFromJpegSettings(p.data(), p.size()));
  auto cut = parasite(3, 0, {2, 2, 1, 1, 1, 1}, 2);
  cut.resize(cut.size() - 1);  // a table short by one byte
  EXPECT_FALSE(qvgimp::factsFromJpegSettings(cut.data(), cut.size()));
}

}  // namespace
