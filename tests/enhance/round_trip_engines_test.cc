// The block arithmetic and the codec give identical round trips.
#include <gtest/gtest.h>

#include <vector>

#include "enhance/morvik_rgb.h"
#include "tests/support/jpeg_degrade.h"
#include "tests/support/photographs.h"

namespace qv {
namespace {

using test::HostImage;

// A w x h crop of the photograph at (x0, y0), with two bytes of row padding.
HostImage crop(const HostImage& photo, int x0, int y0, int w, int h) {
  // Each image is indexed with its own step, because the rows of out are padded and those of the
  // photograph may have another length. The crop must lie inside the photograph: x0 + w may not
  // exceed its width, nor y0 + h its height.
  HostImage out(w, h, 1, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) out.bytes[y * out.step + x] = photo.bytes[(y0 + y) * photo.step + 3 * x0 + x];
  return out;
}

// Both engines work in place, so each gets its own copy of the same crop. The return values are
// compared, then the whole byte vectors, row padding included, so an engine that touched the
// padding differently would fail too.
TEST(RoundTripEnginesTest, BlocksMatchTheCodecBitForBit) {
  QV_NEEDS_PHOTO("chelsea.png");
  const HostImage photo = test::readPng(QV_TEST_DATA_DIR "/chelsea.png");
  ASSERT_GT(photo.width, 0) << "test photograph missing: run scripts/install-deps.sh";
  struct Canvas {
    int x, y, w, h;
  };
  // 264 is 33 blocks of 8 but no multiple of 16, so whole blocks can still leave half a 16-pixel
  // unit when chroma is subsampled. 37 x 21 leaves 5 pixels over both ways, 100 x 75 leaves 4 and
  // 3, and 9 x 9 goes one pixel past a block.
  const Canvas kCanvases[] = {{100, 20, 264, 264}, {7, 3, 37, 21}, {300, 200, 100, 75}, {0, 0, 9, 9}};
  int compared = 0;
  for (const Canvas& c : kCanvases) {
    const HostImage original = crop(photo, c.x, c.y, c.w, c.h);
    for (int sampling : {0, 1, 2}) {
      for (int ycc : {0, 1}) {
        for (int quality : {1, 10, 55, 90, 99, 100}) {
          SCOPED_TRACE(testing::Message()
                       << c.w << "x" << c.h << " sampling " << sampling << " ycc " << ycc << " quality " << quality);
          HostImage viaCodec = original, viaBlocks = original;
          const prim::JpegSampling js = jpegSamplingOf(sampling);
          const CodedColour colour = ycc ? CodedColour::kYCbCr : CodedColour::kChannels;
          // The capacity depends on the size, the row step and the sampling, so it is worked out
          // again for each combination. Only the codec writes a stream; the block engine is given
          // a null buffer of size 0.
          const std::size_t cap = MorvikRGB::streamCapacity(c.w, c.h, viaCodec.step, js);
          std::vector<unsigned char> buffer(cap);
          const int a = MorvikRGB::jpegRoundTrip(viaCodec.data(), viaCodec.step, c.w, c.h, buffer.data(), cap, colour,
                                                 js, quality, RoundTripEngine::kCodec);
          const int b = MorvikRGB::jpegRoundTrip(viaBlocks.data(), viaBlocks.step, c.w, c.h, nullptr, 0, colour, js,
                                                 quality, RoundTripEngine::kBlocks);
          // A fatal assertion ends the test at the first mismatch, and the trace above names the
          // canvas and settings that caused it.
          ASSERT_EQ(a, b);
          ASSERT_EQ(viaCodec.bytes, viaBlocks.bytes);
          ++compared;
        }
      }
    }
  }
  // 144 comparisons in all. The count makes the test fail if a loop is ever cut short or a case is
  // skipped without notice.
  EXPECT_EQ(4 * 3 * 2 * 6, compared);
}

TEST(RoundTripEnginesTest, OutOfRangeCoefficientsAgreeToo) {
  // A checkerboard of extremes at quality 100 has the largest AC coefficients a block can.
  HostImage board(16, 16, 1);
  // x counts bytes, so x / 3 is the pixel and its three channels get the same value: at y = 0,
  // bytes 0 to 2 are 0 and bytes 3 to 5 are 255.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) board.bytes[y * board.step + x] = ((x / 3 + y) % 2) ? 255 : 0;
  // The checks in this loop are not fatal, so one run shows which of the three samplings disagree.
  for (int sampling : {0, 1, 2}) {
    HostImage viaCodec = board, viaBlocks = board;
    const prim::JpegSampling js = jpegSamplingOf(sampling);
    std::vector<unsigned char> buffer(MorvikRGB::streamCapacity(16, 16, board.step, js));
    const int a = MorvikRGB::jpegRoundTrip(viaCodec.data(), viaCodec.step, 16, 16, buffer.data(), buffer.size(),
                                           CodedColour::kChannels, js, 100, RoundTripEngine::kCodec);
    const int b = MorvikRGB::jpegRoundTrip(viaBlocks.data(), viaBlocks.step, 16, 16, nullptr, 0, CodedColour::kChannels,
                                           js, 100, RoundTripEngine::kBlocks);
    EXPECT_EQ(a, b) << sampling;
    EXPECT_EQ(viaCodec.bytes, viaBlocks.bytes) << sampling;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Compares the engines through Proc, with its shifted copies and averaging, where the tests above
// compare single round trips.
TEST(RoundTripEnginesTest, ShiftAveragingMatchesTheCodecPath) {
  QV_NEEDS_PHOTO("chelsea.png");
  const HostImage photo = test::readPng(QV_TEST_DATA_DIR "/chelsea.png");
  ASSERT_GT(photo.width, 0) << "test photograph missing: run scripts/install-deps.sh";
  struct Tile {
    int x, y, w, h, step;
  };
  // The 5 x 3 tile is smaller than one block, and the step of 3 in the last tile does not divide
  // the block size of 8.
  const Tile kTiles[] = {{120, 40, 64, 48, 1}, {10, 10, 37, 21, 1}, {200, 100, 5, 3, 1}, {50, 60, 29, 30, 3}};
  for (const Tile& t : kTiles) {
    for (int sampling : {0, 1, 2}) {
      for (int ycc : {0, 1}) {
        // Gives each of the six combinations its own quality, from 10 for sampling 0 without ycc
        // to 10 + 60 + 7 = 77 for sampling 2 with it.
        const int quality = 10 + 30 * sampling + 7 * ycc;
        SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << " step " << t.step << " sampling " << sampling
                                        << " ycc " << ycc << " quality " << quality);
        GIMG<float> a0(t.w, t.h), a1(t.w, t.h), a2(t.w, t.h), b0(t.w, t.h), b1(t.w, t.h), b2(t.w, t.h);
        GIMG<float>* const viaCodec[3] = {&a0, &a1, &a2};
        GIMG<float>* const viaBlocks[3] = {&b0, &b1, &b2};
        for (int k = 0; k < 3; ++k)
          for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
              // A byte becomes a float just under the middle of its 1/256 step: 250 gives 250.49 /
              // 256, about 0.9785.
              const float v = (photo.bytes[(t.y + y) * photo.step + 3 * (t.x + x) + k] + 0.49f) / 256.f;
              viaCodec[k]->row(y)[x] = viaBlocks[k]->row(y)[x] = v;
            }
        MorvikRGB m;
        m.sampling = jpegSamplingOf(sampling);
        m.colour = ycc ? CodedColour::kYCbCr : CodedColour::kChannels;
        m.quality = static_cast<std::uint8_t>(quality);
        m.shiftStep = t.step;
        m.engine = RoundTripEngine::kCodec;
        // Proc overwrites the planes it is given, so the second engine needs planes of its own.
        // The same object serves both runs, with nothing but the engine changed between them.
        const int copiesCodec = m.Proc(viaCodec);
        m.engine = RoundTripEngine::kBlocks;
        ASSERT_EQ(copiesCodec, m.Proc(viaBlocks));
        // The floats must be equal, with no tolerance: identical recompressed copies averaged in
        // the same way leave no room for a rounding difference.
        for (int k = 0; k < 3; ++k)
          for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
              ASSERT_EQ(viaCodec[k]->row(y)[x], viaBlocks[k]->row(y)[x]) << k << " " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace qv
