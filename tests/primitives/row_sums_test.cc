// The row kernels give the same sums in every instruction-set variant, at lengths and
// offsets that exercise both the vector body and the tail.
#include "primitives/row_sums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "primitives/cpu_features.h"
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
  const std::int16_t* const terms[3] = {r.terms.data() + offset, r.s16.data() + offset, r.terms.data() + offset + 1};
  std::uint16_t* const sums[3] = {r.acc.data() + offset, r.acc.data() + offset + 160, r.acc.data() + offset + 320};
  addRowsFromLuma(r.u8.data() + offset, terms, sums, n);
  repeatRowTwice(r.terms.data() + offset, r.s16.data(), n / 2);
  r.colour.assign(3 * 160, 0);
  ycbcrTermsRow(r.u8.data() + offset, r.u8.data() + 1, r.colour.data(), r.colour.data() + 160,
                r.colour.data() + 320, n);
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
  // The plain kernels themselves: the colour terms are the decoder's (Cb 0, Cr 255).
  const std::uint8_t cb = 0, cr = 255;
  std::int16_t terms[3];
  ycbcrTermsRow(&cb, &cr, terms, terms + 1, terms + 2, 1);
  EXPECT_EQ(terms[0], (91881 * 127) >> 16);
  EXPECT_EQ(terms[1], (-22554 * -128 - 46802 * 127) >> 16);
  EXPECT_EQ(terms[2], (116130 * -128) >> 16);
  Rows r = in;
  {
    test::IsaCeiling ceiling(Isa::kBaseline);
    const std::int16_t* const sameTerm[3] = {r.terms.data(), r.terms.data(), r.terms.data()};
    std::uint16_t* const sums[3] = {r.acc.data(), r.acc.data() + 160, r.acc.data() + 320};
    addRowsFromLuma(r.u8.data(), sameTerm, sums, 1);
  }
  const int expected = std::min(255, std::max(0, in.u8[0] + in.terms[0]));
  EXPECT_EQ(r.acc[0], static_cast<std::uint16_t>(in.acc[0] + expected));
}

}  // namespace
}  // namespace qv::prim
