// A decoded window turned into R, G, B sums gives the same sums in every instruction-set
// variant, at widths and offsets that exercise both the vector body and the tail, for
// each chroma sampling and both colour codings; luma with the colour terms is the
// decoder's colour conversion.
#include "primitives/row_sums.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "primitives/cpu_features.h"
#include "primitives/jfif_colour.h"
#include "tests/support/isa_ceiling.h"

namespace qv::prim {
namespace {

constexpr int kStride = 160;  // samples per row of every fixture plane
constexpr int kRows = 12;

struct Fixture {
  std::vector<std::uint8_t> luma, cb, cr;
  std::vector<std::uint16_t> sums;  // three planes of kRows rows
};

struct Case {
  int hs, vs, phase, top, width, height;
  bool ycc;
};

// The sums after adding the window of `c` to the fixture's, at the instruction set given.
std::vector<std::uint16_t> run(const Fixture& f, const Case& c, int offset, Isa isa) {
  std::vector<std::uint16_t> sums = f.sums;
  const int n = (c.phase + c.width - 1) / c.hs + 1;
  DecodedWindow w;
  w.luma = {f.luma.data() + offset, kStride, c.width, c.height};
  w.cb = {f.cb.data() + offset, kStride, n, kRows};
  w.cr = {f.cr.data() + offset, kStride, n, kRows};
  w.top = c.top;
  w.hs = c.hs;
  w.vs = c.vs;
  w.phase = c.phase;
  w.ycc = c.ycc;
  std::vector<std::int16_t> scratch(6 * (2 * kStride + 4));
  WindowRows rows{};
  for (int k = 0; k < 3; ++k) {
    rows.values[k] = scratch.data() + k * (2 * kStride + 4);
    rows.repeated[k] = scratch.data() + (3 + k) * (2 * kStride + 4);
  }
  test::IsaCeiling ceiling(isa);
  addDecodedWindow(w, rows, {sums.data(), kStride * 2, c.width, 3 * c.height});
  return sums;
}

TEST(RowSumsTest, EveryInstructionSetGivesThePlainSums) {
  std::mt19937 rng(7);
  Fixture f;
  for (int i = 0; i < kStride * kRows; ++i) {
    f.luma.push_back(static_cast<std::uint8_t>(rng()));
    f.cb.push_back(static_cast<std::uint8_t>(rng()));
    f.cr.push_back(static_cast<std::uint8_t>(rng()));
  }
  for (int i = 0; i < 3 * kStride * kRows; ++i) f.sums.push_back(static_cast<std::uint16_t>(rng()));  // wrap-around
  const Case cases[] = {{1, 1, 0, 0, 150, 3, true}, {2, 2, 1, 3, 127, 4, true}, {2, 1, 0, 2, 64, 2, true},
                        {2, 1, 1, 1, 33, 2, false}, {2, 2, 0, 5, 15, 3, false}, {1, 1, 0, 0, 1, 1, false},
                        {2, 2, 1, 0, 7, 2, true}};
  for (int isa = 1; isa <= static_cast<int>(machineIsa()); ++isa) {
    for (const Case& c : cases) {
      for (int offset : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << isaName(static_cast<Isa>(isa)) << " " << c.hs << "x" << c.vs << " phase "
                                        << c.phase << " width " << c.width << (c.ycc ? " YCbCr" : " RGB") << " offset "
                                        << offset);
        ASSERT_EQ(run(f, c, offset, Isa::kBaseline), run(f, c, offset, static_cast<Isa>(isa)));
      }
    }
  }
}

// Every Cb and Cr with luma at both ends and in the middle, one window row each, gives
// the decoder's colour conversion; in R, G, B coding the samples are added as they are.
TEST(RowSumsTest, LumaPlusColourTermsIsTheDecodersConversion) {
  std::vector<std::uint8_t> cb(256), cr(256);
  for (int i = 0; i < 256; ++i) cb[i] = static_cast<std::uint8_t>(i);
  std::vector<std::int16_t> scratch(6 * 260);
  WindowRows rows{};
  for (int k = 0; k < 3; ++k) {
    rows.values[k] = scratch.data() + k * 260;
    rows.repeated[k] = scratch.data() + (3 + k) * 260;
  }
  for (int luma : {0, 100, 255}) {
    const std::vector<std::uint8_t> y(256, static_cast<std::uint8_t>(luma));
    for (int v = 0; v < 256; ++v) {
      std::fill(cr.begin(), cr.end(), static_cast<std::uint8_t>(v));
      for (bool ycc : {true, false}) {
        std::vector<std::uint16_t> sums(3 * 256, 0);
        DecodedWindow w;
        w.luma = {y.data(), 256, 256, 1};
        w.cb = {cb.data(), 256, 256, 1};
        w.cr = {cr.data(), 256, 256, 1};
        w.ycc = ycc;
        addDecodedWindow(w, rows, {sums.data(), 512, 256, 3});
        for (int u = 0; u < 256; ++u) {
          std::uint8_t rgb[3] = {static_cast<std::uint8_t>(luma), static_cast<std::uint8_t>(u),
                                 static_cast<std::uint8_t>(v)};
          if (ycc) jfif::toRgb(luma, u, v, rgb);
          ASSERT_EQ(rgb[0], sums[u]) << luma << " " << u << " " << v << " " << ycc;
          ASSERT_EQ(rgb[1], sums[256 + u]) << luma << " " << u << " " << v << " " << ycc;
          ASSERT_EQ(rgb[2], sums[512 + u]) << luma << " " << u << " " << v << " " << ycc;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qv::prim
