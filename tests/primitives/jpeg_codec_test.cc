// Quantisation table scaling and stream bounds of the codec adapter.
#include "primitives/jpeg_codec.h"

#include <gtest/gtest.h>

namespace qv::prim {
namespace {

TEST(JpegCodecTest, QualityScalingOfTheBaseTables) {
  struct Case {
    int quality;
    unsigned lumaDc;
    unsigned chromaLast;
  };
  // Luma DC base 16, chroma base 99 in the last entry.
  const Case kCases[] = {{0, 16, 99},  {1, 255, 255}, {10, 80, 255}, {49, 16, 101},
                         {50, 16, 99}, {99, 1, 2},    {100, 1, 1},   {255, 1, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.quality);
    unsigned luma[64], chroma[64];
    jpegScaleTable(kJpegBaseTables[0], c.quality, luma);
    jpegScaleTable(kJpegBaseTables[1], c.quality, chroma);
    EXPECT_EQ(c.lumaDc, luma[0]);
    EXPECT_EQ(c.chromaLast, chroma[63]);
  }
}

TEST(JpegCodecTest, GeometryCoversWholeMcus) {
  const JpegGeometry g = jpegGeometry(37, 21, JpegSampling::k2x1);
  EXPECT_EQ(48, g.width[0]);
  EXPECT_EQ(24, g.height[0]);
  EXPECT_EQ(24, g.width[1]);
  EXPECT_EQ(24, g.height[2]);
  const JpegGeometry q = jpegGeometry(17, 17, JpegSampling::k2x2);
  EXPECT_EQ(32, q.height[0]);
  EXPECT_EQ(16, q.height[1]);
}

}  // namespace
}  // namespace qv::prim
