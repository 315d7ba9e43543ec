// The JPEG standard's quantisation tables (ITU-T T.81 Annex K) and their scaling by
// quality, as libjpeg's jpeg_set_quality does it. Header-only plain data: the library's
// recompression and the command-line host's quality estimate read the same tables.
#pragma once

namespace qv::prim {

// Luminance (0) and chrominance (1) bases in natural order.
inline constexpr unsigned kJpegBaseTables[2][64] = {
    {16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
     69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
     81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}};

// Percentage a quality scales the bases by: 5000 / q below 50, else 200 - 2q; quality 0
// keeps the bases.
inline constexpr int jpegScaleFactor(int quality) {
  return quality == 0 ? 100 : quality < 50 ? 5000 / quality : 200 - 2 * quality;
}

// One scaled entry: (base * scale + 50) / 100, clamped to 1..255.
inline constexpr unsigned jpegScaledStep(unsigned base, int quality) {
  const long v = (static_cast<long>(base) * jpegScaleFactor(quality) + 50) / 100;
  return static_cast<unsigned>(v <= 0 ? 1 : v > 255 ? 255 : v);
}

}  // namespace qv::prim
