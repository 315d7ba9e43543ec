// The tile driver: visiting order, what a stage sees, and the horizontal cross-fade.
#include "api/block_proc_c3p3.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "api/export_frame.h"
#include "tests/support/fake_host.h"

namespace qv {
namespace {

using test::FakeHost;
using test::HostImage;

TEST(BlockProcTest, VisitsRowsOfTilesLeftToRight) {
  HostImage img(1000, 1000, 1);
  FakeHost host;
  const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 1000, 1000);
  std::vector<std::pair<int, int>> origins;
  ASSERT_EQ(1, runExport(&req, [&](GIMG<float>* const*, TileOrigin at) {
              origins.emplace_back(at.x, at.y);
              return 1;
            }));
  // Tiles are 256 wide here and step by 187, but a fifth at 748 would end at 1004, so the last
  // origin moves back to 1000 - 256 = 744.
  const int axis[] = {0, 187, 374, 561, 744};
  ASSERT_EQ(25u, origins.size());
  for (int i = 0; i < 25; ++i) {
    // The column index runs fastest, so a whole row of tiles is visited before y changes.
    EXPECT_EQ(axis[i % 5], origins[i].first) << i;
    EXPECT_EQ(axis[i / 5], origins[i].second) << i;
  }
}

TEST(BlockProcTest, StageSeesWholeTileInWorkingScaleWithEdgeRepeated) {
  HostImage img(383, 200, 1);
  img.randomise(1);
  FakeHost host;
  const ImageRequest req = host.request(FormatRGB8, img.data(), img.step, img.data(), img.step, 383, 200);
  int tiles = 0;
  // The image is also the destination; comparing with it inside the stage works because nothing is
  // written back before the strip's tiles are done.
  ASSERT_EQ(1, runExport(&req, [&](GIMG<float>* const* planes, TileOrigin) {
              ++tiles;
              for (int k = 0; k < 3; ++k) {
                const GIMG<float>& p = *planes[k];
                // The width is one more than the image's 383, while the height stays as it is.
                EXPECT_EQ(384, p.width);
                EXPECT_EQ(200, p.height);
                EXPECT_EQ(p.data, p.origin);
                for (int r = 0; r < 200; r += 37) {
                  // A byte v becomes (v + 0.49) / 256, so 128 gives about 0.5019. Column 382 is
                  // the last real one.
                  const float want = (img.data()[r * img.step + 3 * 382 + k] + 0.49f) / 256.f;
                  EXPECT_NEAR(want, p.row(r)[382], 1e-6f);
                  EXPECT_EQ(p.row(r)[382], p.row(r)[383]);
                }
              }
              return 1;
            }));
  // The checks above sit inside the stage, so this count proves that they ran.
  EXPECT_EQ(1, tiles);
}

TEST(BlockProcTest, HorizontalOverlapFadesFromOldTileToNew) {
  // Tiles at x = 0 and 187 overlap in columns 187..255 (69 columns).
  HostImage src(1000, 4, 1), dst(1000, 4, 1);
  FakeHost host;
  const ImageRequest req = host.request(FormatRGB8, src.data(), src.step, dst.data(), dst.step, 1000, 4);
  int tile = 0;
  ASSERT_EQ(1, runExport(&req, [&](GIMG<float>* const* planes, TileOrigin) {
              // Tiles get the flat values 10, 50, 90, 130 and 170 in visiting order; dividing by
              // 256 is exact in float.
              const float v = static_cast<float>(10 + 40 * tile++) / 256.f;
              for (int k = 0; k < 3; ++k)
                for (int r = 0; r < planes[k]->height; ++r)
                  for (int c = 0; c < planes[k]->width; ++c) planes[k]->row(r)[c] = v;
              return 1;
            }));
  const std::uint8_t* row = dst.data() + 2 * dst.step;
  // Column 186 is the last one that only the first tile covers.
  EXPECT_EQ(10, row[3 * 186]);
  EXPECT_EQ(10, row[3 * 187]);  // weight 0: entirely the previous tile
  // Column 220 is position 33 of the 69 in the overlap, well inside the ramp, so both tiles
  // contribute.
  EXPECT_GT(row[3 * 220], 10);
  EXPECT_LT(row[3 * 220], 50);
  EXPECT_EQ(50, row[3 * 254]);  // the last two overlap columns: entirely the new tile
  EXPECT_EQ(50, row[3 * 255]);
}

}  // namespace
}  // namespace qv
