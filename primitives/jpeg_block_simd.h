// The block arithmetic of jpeg_block.h per instruction set, with the same results:
// 16-bit lanes, one row of two blocks per AVX2 vector and of four per AVX-512 vector.
// Call each only where activeIsa() allows it.
#pragma once

#include <cstdint>

#include "primitives/jpeg_block.h"

namespace qv::prim {

bool codeBlockRangeAvx2(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1, int by0,
                        int by1, const BlockQuantiser& q);
bool codeBlockRangeAvx512(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int bx0, int bx1,
                          int by0, int by1, const BlockQuantiser& q);

}  // namespace qv::prim
