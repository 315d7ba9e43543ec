// The shift loop's decoded windows turned into R, G, B and added to 16-bit sums, in one
// call per window with a variant per instruction set (activeIsa()). Sums wrap modulo
// 2^16; callers keep them below that.
#pragma once

#include <cstdint>

#include "primitives/plane.h"

namespace qv::prim {

// One decoded window: its first component, and its second and third components at the
// coded chroma sampling.
struct DecodedWindow {
  PlaneView<const std::uint8_t> luma;    // width x height, the window's first component
  PlaneView<const std::uint8_t> cb, cr;  // from the chroma sample under the window's first column; window
                                         // row y takes their row (top + y) / vs, `width` samples of it
  int top = 0;                           // the window's first row on the canvas
  int hs = 1;                            // chroma sampling across (1 or 2) and down (1 or 2)
  int vs = 1;
  int phase = 0;    // the window's first column within its chroma sample (0 .. hs - 1)
  bool ycc = true;  // YCbCr, decoded as JFIF does; else R, G, B coded directly
};

// Scratch rows for a window: three of cb.width values and three of hs * cb.width + 2 hs.
struct WindowRows {
  std::int16_t* values[3];
  std::int16_t* repeated[3];
};

// Adds R, G and B of window row y to rows y, height + y and 2 height + y of `sums`.
// YCbCr: clamp(luma + the decoder's colour term of the row's chroma, 0, 255) per channel
// (jfif::toRgb); R, G, B: luma and the two chroma components as they are.
void addDecodedWindow(const DecodedWindow& window, const WindowRows& rows, const PlaneView<std::uint16_t>& sums);

}  // namespace qv::prim
