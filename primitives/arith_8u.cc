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
  // With no shift there is nothing to round, and the shift by s - 1 below would be undefined.
  if (s == 0) return static_cast<std::uint8_t>(std::min(255u, p));
  const unsigned half = (1u << (s - 1)) - 1u;
  // Adding the quotient's low bit sends ties to the even neighbour. With s = 1, half is 0: p = 5
  // gives 5 >> 1 = 2, while p = 3 gives (3 + 1) >> 1 = 2.
  const unsigned r = (p + half + ((p >> s) & 1u)) >> s;
  return static_cast<std::uint8_t>(std::min(255u, r));
}

using Bytes = PlaneView<std::uint8_t>;
using ConstBytes = PlaneView<const std::uint8_t>;

int mulCScale(std::uint8_t value, int scale, const Bytes& srcDst, int channels) {
  if (int st = checkView(srcDst, channels); st != kStsOk) return st;
  // The largest product is 255 * 255 = 65025, so from a scale of 17 up every result would round to
  // 0.
  if (scale < 0 || scale > 16) return kStsSizeErr;
  const int n = srcDst.width * channels;
  for (int y = 0; y < srcDst.height; ++y) {
    std::uint8_t* __restrict d = srcDst.row(y);
    for (int x = 0; x < n; ++x) d[x] = mulScale(d[x], value, scale);
  }
  return kStsOk;
}

int mean(const ConstBytes& src, int channels, double* out) {
  if (int st = checkView(src, channels); st != kStsOk) return st;
  // The sums need 64 bits: a 32-bit one could overflow after about 16.8 million samples of 255.
  // The arrays allow for at most three channels.
  std::uint64_t sum[3] = {0, 0, 0};
  for (int y = 0; y < src.height; ++y) {
    const std::uint8_t* s = src.row(y);
    std::uint64_t row[3] = {0, 0, 0};
    for (int x = 0; x < src.width; ++x) {
      for (int c = 0; c < channels; ++c) row[c] += s[channels * x + c];
    }
    for (int c = 0; c < channels; ++c) sum[c] += row[c];
  }
  const double count = static_cast<double>(src.width) * src.height;
  for (int c = 0; c < channels; ++c) out[c] = static_cast<double>(sum[c]) / count;
  return kStsOk;
}

// dst = op(src) sample by sample; src and dst of the same size.
template <typename Op>
int unary(const ConstBytes& src, const Bytes& dst, Op op) {
  // The loops take their bounds from dst alone, so the sizes must agree. Each sample is read
  // before the same position is written, which lets src and dst be one plane.
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  if (int st = checkView(src); st != kStsOk) return st;
  if (int st = checkView(dst); st != kStsOk) return st;
  for (int y = 0; y < dst.height; ++y) {
    const std::uint8_t* s = src.row(y);
    std::uint8_t* d = dst.row(y);
    for (int x = 0; x < dst.width; ++x) d[x] = op(s[x]);
  }
  return kStsOk;
}

}  // namespace

int meanC3(const ConstBytes& src, double m[3]) { return mean(src, 3, m); }
int meanC1(const ConstBytes& src, double* m) { return mean(src, 1, m); }

int mulCScaleC3(std::uint8_t value, int scale, const Bytes& srcDst) { return mulCScale(value, scale, srcDst, 3); }
int mulCScaleC1(std::uint8_t value, int scale, const Bytes& srcDst) { return mulCScale(value, scale, srcDst, 1); }

int subCSat(const ConstBytes& src, std::uint8_t value, const Bytes& dst) {
  // Comparing first keeps the difference from wrapping in the cast: with value 30, a sample of 50
  // gives 20 and one of 20 gives 0.
  return unary(src, dst, [value](std::uint8_t v) { return static_cast<std::uint8_t>(v > value ? v - value : 0); });
}

int subFromCSat(std::uint8_t value, const ConstBytes& src, const Bytes& dst) {
  return unary(src, dst, [value](std::uint8_t v) { return static_cast<std::uint8_t>(value > v ? value - v : 0); });
}

int setC1(std::uint8_t value, const Bytes& dst) {
  if (int st = checkView(dst); st != kStsOk) return st;
  // Filled row by row, because the step may exceed the width; bytes between rows stay untouched.
  for (int y = 0; y < dst.height; ++y) std::memset(dst.row(y), value, static_cast<std::size_t>(dst.width));
  return kStsOk;
}

int copyC1ToC3(const ConstBytes& src, const Bytes& dst, int channel) {
  if (channel < 0 || channel > 2) return kStsSizeErr;
  if (int st = checkSameSize(dst, src); st != kStsOk) return st;
  if (int st = checkView(src); st != kStsOk) return st;
  // The width counts pixels in both views, but a dst row holds three samples for each, so it is
  // checked as three-channel.
  if (int st = checkView(dst, 3); st != kStsOk) return st;
  for (int y = 0; y < dst.height; ++y) {
    const std::uint8_t* __restrict s = src.row(y);
    // Starting at the channel's offset and stepping by 3 leaves the other two channels as they
    // were: for channel 1, pixel 2 lands on byte 7. The __restrict promise means the planes must
    // not overlap.
    std::uint8_t* __restrict d = dst.row(y) + channel;
    for (int x = 0; x < dst.width; ++x) d[3 * x] = s[x];
  }
  return kStsOk;
}

}  // namespace qv::prim
