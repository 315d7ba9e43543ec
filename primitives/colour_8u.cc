// Fixed-point YCbCr conversions of 8-bit images.
#include "primitives/colour_8u.h"

#include "primitives/rows.h"

namespace qv::prim {
namespace {

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

int rgbToYCbCr(const PlaneView<const std::uint8_t>& src, const PlaneView<std::uint8_t> dst[3]) {
  if (int st = checkSameSize(src, dst[0], dst[1], dst[2]); st != kStsOk) return st;
  if (int st = checkView(src, 3); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkView(dst[k]); st != kStsOk) return st;
  }
  for (int y = 0; y < src.height; ++y) {
    // The restrict pointers promise that the image and the planes do not share memory, so the
    // conversion cannot be run in place.
    const std::uint8_t* __restrict s = src.row(y);
    std::uint8_t* __restrict py = dst[0].row(y);
    std::uint8_t* __restrict pb = dst[1].row(y);
    std::uint8_t* __restrict pr = dst[2].row(y);
    for (int x = 0; x < src.width; ++x) {
      const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
      // 1081344 is 16 * 65536 plus 32768, the offset of 16 and the half that rounds the shift.
      // Black gives 16 and white 235, so the cast needs no clamp.
      py[x] = static_cast<std::uint8_t>((16843 * r + 33030 * g + 6423 * b + 1081344) >> 16);
      // The weights of each chroma row sum to zero, so any grey gives exactly 128. The extremes
      // are 16 and 240, again within a byte.
      pb[x] = static_cast<std::uint8_t>((-9699 * r - 19071 * g + 28770 * b + 128 * 65536 + 32768) >> 16);
      pr[x] = static_cast<std::uint8_t>((28770 * r - 24117 * g - 4653 * b + 128 * 65536 + 32768) >> 16);
    }
  }
  return kStsOk;
}

int yCbCrToRgb(const PlaneView<const std::uint8_t> src[3], const PlaneView<std::uint8_t>& dst) {
  if (int st = checkSameSize(dst, src[0], src[1], src[2]); st != kStsOk) return st;
  if (int st = checkView(dst, 3); st != kStsOk) return st;
  for (int k = 0; k < 3; ++k) {
    if (int st = checkView(src[k]); st != kStsOk) return st;
  }
  for (int y = 0; y < dst.height; ++y) {
    const std::uint8_t* __restrict py = src[0].row(y);
    const std::uint8_t* __restrict pb = src[1].row(y);
    const std::uint8_t* __restrict pr = src[2].row(y);
    std::uint8_t* __restrict d = dst.row(y);
    for (int x = 0; x < dst.width; ++x) {
      // Negative when Y is below 16, and planes may hold combinations no RGB colour produces, so
      // the results need clamp255. Y = 255 with Cb = 255 gives a blue of 534 before clamping.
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
