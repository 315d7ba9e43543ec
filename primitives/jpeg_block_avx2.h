// The block arithmetic of jpeg_block.h in 16-bit AVX2 lanes, two horizontally adjacent
// blocks per vector, with the same results. Call only where activeIsa() is kAvx2.
#pragma once

#include <cstdint>

#include "primitives/jpeg_block.h"

namespace qv::prim {

bool codeBlockRangeAvx2(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1,
                        int by0, int by1, const BlockQuantiser& q);

}  // namespace qv::prim
