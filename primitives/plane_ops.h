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
// dst = a - b (dst may be a or b).
int sub(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi);
// srcDst = srcDst + src, srcDst = srcDst * src, srcDst = srcDst / src, in place.
int add(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi);
int mul(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi);
int div(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi);
// acc = acc + src, an 8-bit plane of roi.width samples per row added into floats.
int accumulate(const unsigned char* src, int srcStep, float* acc, int accStep, Size roi);
// dst = |a - b|.
int absDiff(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi);
// srcDst = max(srcDst, lo) and srcDst = min(srcDst, hi), in place.
int maxC(float lo, float* srcDst, int srcDstStep, Size roi);
int minC(float hi, float* srcDst, int srcDstStep, Size roi);
// dst = min(max(src, lo), hi), in place.
int clamp(float lo, float hi, float* srcDst, int srcDstStep, Size roi);

}  // namespace qv::prim
