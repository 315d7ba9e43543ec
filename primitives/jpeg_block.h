// The pixel arithmetic of a baseline JPEG round trip of one 8 x 8 block, without entropy
// coding (which is lossless): the accurate integer forward DCT, the reciprocal quantiser,
// dequantisation and the accurate integer inverse DCT with its range limiting, computed
// exactly as libjpeg-turbo computes them, so that the decoded samples are identical.
#pragma once

#include <cstdint>

namespace qv::prim {

// Quantiser of one table: for each coefficient the reciprocal, rounding correction and
// shift that stand for a division by 8 q (the DCT's scale times the table entry), and
// the dequantisation multiplier q. scale is 2^(32 - shift): a 16-bit high multiplication
// by it is the part of the shift beyond 16.
struct BlockQuantiser {
  std::uint16_t recip[64];
  std::uint16_t corr[64];
  std::uint16_t scale[64];
  std::uint8_t shift[64];
  std::int16_t multiplier[64];
  explicit BlockQuantiser(const unsigned table[64]);
};

// Codes the blocks bx0 .. bx1 - 1, by0 .. by1 - 1 of a plane, reading each from src and
// writing its decoded samples to the same block position of dst. False when a block has
// a quantised AC coefficient outside the baseline range (|c| >= 1024), which the entropy
// coder cannot express (dst is then partly written). src and dst may be the same plane.
// Runs the variant of activeIsa().
bool codeBlockRange(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1, int by0,
                    int by1, const BlockQuantiser& q);

}  // namespace qv::prim

#include "primitives/jpeg_codec.h"

namespace qv::prim {

// The pixel result of jpegCodeRaw without entropy coding: every block of the planes that
// the codec codes is transformed, quantised with the quality's tables and decoded in
// place. 1, or 0 where the codec's entropy coder would refuse a coefficient.
int jpegCodeBlocks(const JpegPlanes& planes, int width, int height, JpegSampling sampling, int quality);

}  // namespace qv::prim
