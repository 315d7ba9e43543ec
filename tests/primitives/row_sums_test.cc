// The row kernels give the same sums in every instruction-set variant, at lengths and
// offsets that exercise both the vector body and the tail, and luma with the colour
// terms is the decoder's colour conversion.
#include "primitives/row_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "primitives/cpu_features.h"
#include "primitives/jfif_colour.h"
#include "tests/support/isa_ceiling.h"

namespace qv::prim {
namespace {

struct Rows {
  std::vector<std::uint8_t> u8;
  std::vector<std::int16_t> s16, terms;
  std::vector<std::uint16_t> acc;
  std::vector<std::int16_t> colour;  // three rows of colour terms
};

Rows run(const Rows& in, int offset, int n) {
  Rows r = in;
  addRowU8(r.u8.data() + offset, r.acc.data() + offset, n);
  addRowS16(r.s16.data() + offset, r.acc.data() + offset, n);
  addRowsFromLuma(r.u8.data() + offset, r.terms.data() + offset, r.s16.data() + offset, r.terms.data() + offset + 1,
                  r.acc.data() + offset, r.acc.data() + offset + 160, r.acc.data() + offset + 320, n);
  repeatRowTwice(r.terms.data() + offset, r.s16.data(), n / 2);
  r.colour.assign(3 * 160, 0);
  ycbcrTermsRow(r.u8.data() + offset, r.u8.data() + 1, r.colour.data(), r.colour.data() + 160, r.colour.data() + 320,
                n);
  return r;
}

TEST(RowSumsTest, EveryInstructionSetGivesThePlainSums) {
  std::mt19937 rng(7);
  Rows in;
  for (int i = 0; i < 160; ++i) {
    in.u8.push_back(static_cast<std::uint8_t>(rng()));
    in.s16.push_back(static_cast<std::int16_t>(rng() % 256));
    in.terms.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 600) - 300));
  }
  for (int i = 0; i < 3 * 160; ++i) in.acc.push_back(static_cast<std::uint16_t>(rng()));  // wrap-around included
  for (int isa = 1; isa <= static_cast<int>(machineIsa()); ++isa) {
    for (int offset : {0, 1, 3}) {
      for (int n : {0, 1, 7, 15, 16, 31, 33, 64, 127, 150}) {
        SCOPED_TRACE(testing::Message() << isaName(static_cast<Isa>(isa)) << " offset " << offset << " n " << n);
        Rows plain, fast;
        {
          test::IsaCeiling ceiling(Isa::kBaseline);
          plain = run(in, offset, n);
        }
        {
          test::IsaCeiling ceiling(static_cast<Isa>(isa));
          fast = run(in, offset, n);
        }
        ASSERT_EQ(plain.acc, fast.acc);
        ASSERT_EQ(plain.s16, fast.s16);
        ASSERT_EQ(plain.colour, fast.colour);
      }
    }
  }
}

// The colour terms added to luma give the decoder's colour conversion, for every Cb and
// Cr and luma at both ends and in the middle.
TEST(RowSumsTest, LumaPlusColourTermsIsTheDecodersConversion) {
  std::vector<std::uint8_t> cb(256), cr(256);
  std::vector<std::int16_t> r(256), g(256), b(256);
  for (int i = 0; i < 256; ++i) cb[i] = static_cast<std::uint8_t>(i);
  for (int luma : {0, 100, 255}) {
    const std::vector<std::uint8_t> y(256, static_cast<std::uint8_t>(luma));
    for (int v = 0; v < 256; ++v) {
      std::fill(cr.begin(), cr.end(), static_cast<std::uint8_t>(v));
      ycbcrTermsRow(cb.data(), cr.data(), r.data(), g.data(), b.data(), 256);
      std::vector<std::uint16_t> sr(256, 0), sg(256, 0), sb(256, 0);
      addRowsFromLuma(y.data(), r.data(), g.data(), b.data(), sr.data(), sg.data(), sb.data(), 256);
      for (int u = 0; u < 256; ++u) {
        std::uint8_t rgb[3];
        jfif::toRgb(luma, u, v, rgb);
        ASSERT_EQ(rgb[0], sr[u]) << luma << " " << u << " " << v;
        ASSERT_EQ(rgb[1], sg[u]) << luma << " " << u << " " << v;
        ASSERT_EQ(rgb[2], sb[u]) << luma << " " << u << " " << v;
      }
    }
  }
}

}  // namespace
}  // namespace qv::prim
