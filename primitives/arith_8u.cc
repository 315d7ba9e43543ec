// 8-bit whole-plane operations in exact integer arithmetic.
#include "primitives/arith_8u.h"

#include <algorithm>
#include <cstring>

#include "primitives/rows.h"

namespace qv::prim {
namespace {

// (v * k) / 2^s rounded to nearest with ties to even, saturated at 255.
inline std::uint8_t mulScale(unsigned v, unsigned k, int s) {
  const unsigned p = v * k;
  if (s == 0) return static_cast<std::uint8_t>(std::min(255u, p));
  const unsigned half = (1u << (s - 1)) - 1u;
  const unsigned r = (p + half + ((p >> s) & 1u)) >> s;
  return static_cast<std::uint8_t>(std::min(255u, r));
}

int mulCScale(std::uint8_t value, int scale, std::uint8_t* srcDst, int step, Size roi, int channels) {
  if (int st = checkPlane(srcDst, step, roi, channels); st != kStsOk) return st;
  if (scale < 0 || scale > 16) return kStsSizeErr;
  const int n = roi.width * channels;
  for (int y = 0; y < roi.height; ++y) {
    std::uint8_t* __restrict d = rowAt(srcDst, step, y);
    for (int x = 0; x < n; ++x) d[x] = mulScale(d[x], value, scale);
  }
  return kStsOk;
}

int mean(const std::uint8_t* src, int srcStep, Size roi, int channels, double* out) {
  if (int st = checkPlane(src, srcStep, roi, channels); st != kStsOk) return st;
  std::uint64_t sum[3] = {0, 0, 0};
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = rowAt(src, srcStep, y);
    std::uint64_t row[3] = {0, 0, 0};
    for (int x = 0; x < roi.width; ++x) {
      for (int c = 0; c < channels; ++c) row[c] += s[channels * x + c];
    }
    for (int c = 0; c < channels; ++c) sum[c] += row[c];
  }
  const double count = static_cast<double>(roi.width) * roi.height;
  for (int c = 0; c < channels; ++c) out[c] = static_cast<double>(sum[c]) / count;
  return kStsOk;
}

}  // namespace

int meanC3(const std::uint8_t* src, int srcStep, Size roi, double m[3]) { return mean(src, srcStep, roi, 3, m); }
int meanC1(const std::uint8_t* src, int srcStep, Size roi, double* m) { return mean(src, srcStep, roi, 1, m); }

int mulCScaleC3(std::uint8_t value, int scale, std::uint8_t* srcDst, int step, Size roi) {
  return mulCScale(value, scale, srcDst, step, roi, 3);
}
int mulCScaleC1(std::uint8_t value, int scale, std::uint8_t* srcDst, int step, Size roi) {
  return mulCScale(value, scale, srcDst, step, roi, 1);
}

int subCSat(const std::uint8_t* src, int srcStep, std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = rowAt(src, srcStep, y);
    std::uint8_t* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = static_cast<std::uint8_t>(s[x] > value ? s[x] - value : 0);
  }
  return kStsOk;
}

int subFromCSat(std::uint8_t value, const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* s = rowAt(src, srcStep, y);
    std::uint8_t* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) d[x] = static_cast<std::uint8_t>(value > s[x] ? value - s[x] : 0);
  }
  return kStsOk;
}

int setC1(std::uint8_t value, std::uint8_t* dst, int dstStep, Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, 1); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) std::memset(rowAt(dst, dstStep, y), value, static_cast<std::size_t>(roi.width));
  return kStsOk;
}

int copyC1ToC3(const std::uint8_t* src, int srcStep, std::uint8_t* dst, int dstStep, int channel, Size roi) {
  if (channel < 0 || channel > 2) return kStsSizeErr;
  if (int st = checkPlane(src, srcStep, roi, 1); st != kStsOk) return st;
  if (int st = checkPlane(dst, dstStep, roi, 3); st != kStsOk) return st;
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* __restrict s = rowAt(src, srcStep, y);
    std::uint8_t* __restrict d = rowAt(dst, dstStep, y) + channel;
    for (int x = 0; x < roi.width; ++x) d[3 * x] = s[x];
  }
  return kStsOk;
}

}  // namespace qv::prim
