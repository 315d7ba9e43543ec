// Layout: colour space, quality (1..100 on the standard scale; 0 or an approximation when
// the tables are not standard ones), number of components C, number of tables T (each
// one byte); C pairs of sampling factors (h, v); T tables of 64 big-endian 16-bit steps
// in natural order, present only when they are not the standard tables at that quality.
#include "gimp/jpeg_parasite.h"

#include "cli/jpeg_quality.h"

namespace qvgimp {
namespace {

constexpr int kGreyscale = 1;  // libjpeg's JCS_GRAYSCALE
constexpr int kYCbCr = 3;      // JCS_YCbCr

}  // namespace

std::optional<qvcli::JpegFacts> factsFromJpegSettings(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 4) return std::nullopt;
  const int colourSpace = data[0], quality = data[1], components = data[2], tables = data[3];
  if ((colourSpace != kGreyscale && colourSpace != kYCbCr) || components < 1 || components > 4 || tables > 4) {
    return std::nullopt;
  }
  const std::size_t factorsEnd = 4 + 2 * static_cast<std::size_t>(components);
  if (size < factorsEnd + 128 * static_cast<std::size_t>(tables)) return std::nullopt;
  if (tables == 0 && (quality < 1 || quality > 100)) return std::nullopt;

  qvcli::JpegFacts facts;
  facts.present = true;
  facts.components = components;
  if (components >= 3) {
    const int h0 = data[4], v0 = data[5], h1 = data[6], v1 = data[7];
    if (h0 < 1 || v0 < 1 || h1 < 1 || v1 < 1) return std::nullopt;
    facts.hSampling = h0 / h1;
    facts.vSampling = v0 / v1;
  }
  // Component t quantised with table t, as every common encoder writes them.
  for (int t = 0; t < 2 && t < components; ++t) {
    if (tables > 0 && t >= tables) break;
    facts.haveTables[t] = true;
    for (int k = 0; k < 64; ++k) {
      if (tables > 0) {
        const std::uint8_t* step = data + factorsEnd + 128 * static_cast<std::size_t>(t) + 2 * k;
        facts.tables[t][k] = static_cast<unsigned>(step[0]) << 8 | step[1];
      } else {
        facts.tables[t][k] = static_cast<unsigned>(qvcli::standardStep(t, k, quality));
      }
    }
  }
  return facts;
}

}  // namespace qvgimp
