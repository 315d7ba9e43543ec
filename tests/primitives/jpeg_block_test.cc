// Every variant of the block arithmetic gives the plain variant's samples, on the blocks
// of real round trips and on the extremes a block can hold.
#include "primitives/jpeg_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "primitives/cpu_features.h"
#include "primitives/jpeg_codec.h"
#include "tests/support/isa_ceiling.h"

namespace qv::prim {
namespace {

using test::IsaCeiling;

// A plane of 7 x 3 blocks: noise, flat extremes, checkerboards and ramps.
std::vector<std::uint8_t> fixture(std::uint32_t seed) {
  constexpr int kW = 56, kH = 24;
  std::vector<std::uint8_t> p(kW * kH);
  std::mt19937 rng(seed);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Seven blocks to a row make block % 7 the block column, so each column of blocks holds one
      // pattern in all three rows. At x = 17, y = 9 the block is 2 + 7 * 1 = 9, and 9 % 7 = 2
      // gives flat 255.
      const int block = x / 8 + 7 * (y / 8);
      int v;
      switch (block % 7) {
        case 0:
          v = static_cast<int>(rng() & 255);
          break;
        case 1:
          v = 0;
          break;
        case 2:
          v = 255;
          break;
        case 3:
          v = (x + y) % 2 ? 255 : 0;
          break;
        case 4:
          v = ((x / 2) + y) % 2 ? 255 : 0;
          break;
        case 5:
          // The steepest corner is 32 * 7 + 4 * 7 = 252, so the ramp fits a byte without wrapping.
          v = 32 * (x % 8) + 4 * (y % 8);
          break;
        default:
          // The remainder becomes an int before 4 is taken off, which gives 124 to 132: nearly
          // flat blocks around mid-grey.
          v = 128 + static_cast<int>(rng() % 9) - 4;
          break;
      }
      p[static_cast<std::size_t>(y) * kW + x] = static_cast<std::uint8_t>(v);
    }
  }
  return p;
}

TEST(JpegBlockTest, EveryInstructionSetMatchesThePlainCode) {
  constexpr int kW = 56;
  // On a machine whose instruction set has the value 0 the loop has no passes, and the test
  // succeeds with nothing to compare.
  for (int isa = 1; isa <= static_cast<int>(machineIsa()); ++isa) {
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
      const std::vector<std::uint8_t> source = fixture(seed);
      for (int quality : {1, 5, 10, 25, 50, 75, 90, 95, 99, 100}) {
        for (int table = 0; table < 2; ++table) {
          SCOPED_TRACE(testing::Message() << isaName(static_cast<Isa>(isa)) << " seed " << seed << " quality "
                                          << quality << " table " << table);
          unsigned t[64];
          jpegScaleTable(kJpegBaseTables[table], quality, t);
          const BlockQuantiser q(t);
          // Ranges that leave every remainder of a vector's blocks, and in-place coding.
          for (const auto& [bx0, bx1] : {std::pair{0, 7}, {1, 7}, {2, 4}, {5, 6}}) {
            SCOPED_TRACE(testing::Message() << "blocks " << bx0 << ".." << bx1);
            // The two separate outputs start as zeros, so comparing them whole also shows a
            // variant that writes outside its blocks. The in-place plane starts as the source
            // because it is input and output at once.
            std::vector<std::uint8_t> plain(source.size()), fast(source.size()), inPlace = source;
            bool a, b, c;
            {
              IsaCeiling ceiling(Isa::kBaseline);
              a = codeBlockRange(source.data(), kW, plain.data(), kW, bx0, bx1, 0, 3, q);
            }
            {
              // The braces end this ceiling before the next pass sets its own, so the plain run is
              // not held to a leftover setting.
              IsaCeiling ceiling(static_cast<Isa>(isa));
              b = codeBlockRange(source.data(), kW, fast.data(), kW, bx0, bx1, 0, 3, q);
              c = codeBlockRange(inPlace.data(), kW, inPlace.data(), kW, bx0, bx1, 0, 3, q);
            }
            ASSERT_EQ(a, b);
            ASSERT_EQ(a, c);
            // When the call returns false only the agreement of the results is checked, not the
            // samples.
            if (a) {
              ASSERT_EQ(plain, fast);
              // Outside the range inPlace still holds source samples where plain holds zeros, so
              // only the coded columns are compared: blocks 2..4 give x from 16 to 31.
              for (int x = bx0 * 8; x < bx1 * 8; ++x) ASSERT_EQ(plain[x], inPlace[x]) << x;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::prim
