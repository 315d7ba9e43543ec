// Whole-plane arithmetic, fill and copy on float planes. Steps are in bytes; each
// operation returns a status (kStsOk, or an error for a null pointer or a bad size).
#pragma once

#include "primitives/size.h"

namespace qv::prim {

// dst = value over the rectangle.
int set(float value, float* dst, int dstStep, Size roi);
// Copies roi.width floats of every row.
int copy(const float* src, int srcStep, float* dst, int dstStep, Size roi);
// Copies roi.width bytes of every row (any sample type).
int copyBytes(const void* src, int srcStep, void* dst, int dstStep, Size roi);
// srcDst = srcDst * value, in place.
int mulC(float value, float* srcDst, int srcDstStep, Size roi);
// srcDst = srcDst + value, in place.
int addC(float value, float* srcDst, int srcDstStep, Size roi);

}  // namespace qv::prim
