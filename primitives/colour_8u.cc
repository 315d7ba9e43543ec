// Fixed-point YCbCr conversions of 8-bit images.
#include "primitives/colour_8u.h"

#include "primitives/rows.h"

namespace qv::prim {
namespace {

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int rgbToYCbCr(const std::uint8_t* src, int srcStep, std::uint8_t* const dst[3], const int dstStep[3], Size roi) {
  if (int st = checkPlane(src, srcStep, roi, 3); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(dst[k], dstStep[k], roi, 1); st != kStsOk) return st;
  }
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* __restrict s = rowAt(src, srcStep, y);
    std::uint8_t* __restrict py = rowAt(dst[0], dstStep[0], y);
    std::uint8_t* __restrict pb = rowAt(dst[1], dstStep[1], y);
    std::uint8_t* __restrict pr = rowAt(dst[2], dstStep[2], y);
    for (int x = 0; x < roi.width; ++x) {
      const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
      py[x] = static_cast<std::uint8_t>((16843 * r + 33030 * g + 6423 * b + 1081344) >> 16);
      pb[x] = static_cast<std::uint8_t>((-9699 * r - 19071 * g + 28770 * b + 128 * 65536 + 32768) >> 16);
      pr[x] = static_cast<std::uint8_t>((28770 * r - 24117 * g - 4653 * b + 128 * 65536 + 32768) >> 16);
    }
  }
  return kStsOk;
}

int yCbCrToRgb(const std::uint8_t* const src[3], const int srcStep[3], std::uint8_t* dst, int dstStep, Size roi) {
  if (int st = checkPlane(dst, dstStep, roi, 3); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkPlane(src[k], srcStep[k], roi, 1); st != kStsOk) return st;
  }
  for (int y = 0; y < roi.height; ++y) {
    const std::uint8_t* __restrict py = rowAt(src[0], srcStep[0], y);
    const std::uint8_t* __restrict pb = rowAt(src[1], srcStep[1], y);
    const std::uint8_t* __restrict pr = rowAt(src[2], srcStep[2], y);
    std::uint8_t* __restrict d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const int l = 76282 * (py[x] - 16);
      const int cb = pb[x] - 128, cr = pr[x] - 128;
      d[3 * x] = clamp255((l + 104593 * cr + 32768) >> 16);
      d[3 * x + 1] = clamp255((l - 25689 * cb - 53279 * cr + 32768) >> 16);
      d[3 * x + 2] = clamp255((l + 132184 * cb + 32768) >> 16);
    }
  }
  return kStsOk;
}

}  // namespace qv::prim
