// Float plane arithmetic, fill and copy: plain row loops the compiler vectorises.
#include "primitives/plane_ops.h"

#include <cstddef>
#include <cstring>

#include "primitives/rows.h"

namespace qv::prim {

int set(float value, float* dst, int dstStep, Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = value;
  }
  return kStsOk;
}

int copy(const float* src, int srcStep, float* dst, int dstStep, Size roi) {
  return copyBytes(src, srcStep, dst, dstStep,
                   {roi.width * static_cast<int>(sizeof(float)), roi.height});
}

int copyBytes(const void* src, int srcStep, void* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    std::memmove(rowAt(dst, dstStep, y), rowAt(src, srcStep, y), static_cast<std::size_t>(roi.width));
  }
  return kStsOk;
}

int mulC(float value, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] *= value;
  }
  return kStsOk;
}

int addC(float value, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] += value;
  }
  return kStsOk;
}

namespace {

// dst = op(a, b) element by element; dst may alias a or b.
template <typename Op>
int binary(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi, Op op) {
  if (int st = checkPlane(a, aStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(b, bStep, roi, sizeof(float)); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const float* ra = rowAt(a, aStep, y);
    const float* rb = rowAt(b, bStep, y);
    float* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = op(ra[x], rb[x]);
  }
  return kStsOk;
}

}  // namespace

int sub(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi) {
  return binary(a, aStep, b, bStep, dst, dstStep, roi, [](float p, float q) { return p - q; });
}
int add(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
  return binary(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](float p, float q) { return p + q; });
}
int mul(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
  return binary(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](float p, float q) { return p * q; });
}
int div(const float* src, int srcStep, float* srcDst, int srcDstStep, Size roi) {
  return binary(srcDst, srcDstStep, src, srcStep, srcDst, srcDstStep, roi, [](float p, float q) { return p / q; });
}
int absDiff(const float* a, int aStep, const float* b, int bStep, float* dst, int dstStep, Size roi) {
  return binary(a, aStep, b, bStep, dst, dstStep, roi, [](float p, float q) { return p > q ? p - q : q - p; });
}

int accumulate(const unsigned char* src, int srcStep, float* acc, int accStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(acc, accStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const unsigned char* __restrict s = rowAt(src, srcStep, y);
    float* __restrict d = rowAt(acc, accStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] += static_cast<float>(s[x]);
  }
  return kStsOk;
}

int maxC(float lo, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = d[x] < lo ? lo : d[x];
  }
  return kStsOk;
}

int minC(float hi, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = d[x] > hi ? hi : d[x];
  }
  return kStsOk;
}

int clamp(float lo, float hi, float* srcDst, int srcDstStep, Size roi) {
  if (int st = checkPlane(srcDst, srcDstStep, roi, sizeof(float)); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    float* __restrict d = rowAt(srcDst, srcDstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const float v = d[x] < lo ? lo : d[x];
      d[x] = v > hi ? hi : v;
    }
  }
  return kStsOk;
}

}  // namespace qv::prim
