/*
 * Converts one decoded window to R, G and B and adds it to three 16-bit planes stacked in one
 * view. For each luma row, addWindow finds the chroma row beneath it; when that row changes, it
 * fills rows.values with colour terms or plain components and stretches them into rows.repeated.
 * Luma rows over the same chroma row reuse that scratch. The row is then added, either as luma
 * plus term, clamped, or as three separate components. The caller must supply the scratch rows and
 * 3 x height rows of sums.
 */
#include "primitives/row_sums.h"

#include "primitives/isa_variants.h"
#include "primitives/jfif_colour.h"

namespace qv::prim {
namespace {

// Plain loops that the compiler vectorises for each instruction set.

QV_KERNEL_BODY void addU8(const std::uint8_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  // The addition is done in int and cut back to 16 bits. From 0, 257 samples of 255 just fit
  // (65535); one more would wrap.
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + src[x]);
}

// The signed input holds 8-bit components copied by addWindow, so the conversion to unsigned
// leaves values of 0 to 255 as they are.
QV_KERNEL_BODY void addS16(const std::int16_t* __restrict src, std::uint16_t* __restrict acc, int n) {
  for (int x = 0; x < n; ++x) acc[x] = static_cast<std::uint16_t>(acc[x] + static_cast<std::uint16_t>(src[x]));
}

QV_KERNEL_BODY void addFromLuma(const std::uint8_t* __restrict luma, const std::int16_t* __restrict t0,
                                const std::int16_t* __restrict t1, const std::int16_t* __restrict t2,
                                std::uint16_t* __restrict s0, std::uint16_t* __restrict s1,
                                std::uint16_t* __restrict s2, int n) {
  // In 16-bit lanes: |term| < 256, so luma + term fits.
  const auto clamped = [](int v) {
    // Clamping happens per window, before the sum: 200 + 100 adds 255 and 20 - 50 adds 0, so an
    // excess in one window cannot offset another.
    std::int16_t c = static_cast<std::int16_t>(v);
    c = c < 0 ? static_cast<std::int16_t>(0) : c;
    c = c > 255 ? static_cast<std::int16_t>(255) : c;
    return static_cast<std::uint16_t>(c);
  };
  for (int x = 0; x < n; ++x) {
    const int l = luma[x];
    s0[x] = static_cast<std::uint16_t>(s0[x] + clamped(l + t0[x]));
    s1[x] = static_cast<std::uint16_t>(s1[x] + clamped(l + t1[x]));
    s2[x] = static_cast<std::uint16_t>(s2[x] + clamped(l + t2[x]));
  }
}

// Writes 2 * n values: 5, 9 becomes 5, 5, 9, 9.
QV_KERNEL_BODY void repeatTwice(const std::int16_t* __restrict in, std::int16_t* __restrict out, int n) {
  for (int k = 0; k < n; ++k) {
    out[2 * k] = in[k];
    out[2 * k + 1] = in[k];
  }
}

QV_KERNEL_BODY void colourTerms(const std::uint8_t* __restrict cb, const std::uint8_t* __restrict cr,
                                std::int16_t* __restrict r, std::int16_t* __restrict g, std::int16_t* __restrict b,
                                int n) {
  for (int k = 0; k < n; ++k) {
    r[k] = static_cast<std::int16_t>(jfif::redTerm(cr[k]));
    g[k] = static_cast<std::int16_t>(jfif::greenTerm(cb[k], cr[k]));
    b[k] = static_cast<std::int16_t>(jfif::blueTerm(cb[k]));
  }
}

QV_KERNEL_BODY void addWindow(const DecodedWindow& win, const WindowRows& rows, const PlaneView<std::uint16_t>& sums) {
  const int w = win.luma.width, h = win.luma.height, n = win.cb.width;
  // No chroma row has this number, so the first luma row fills the scratch.
  int chromaRow = -1;
  for (int y = 0; y < h; ++y) {
    // With top 1 and vs 2, window rows 0 to 3 use chroma rows 0, 1, 1 and 2, so row 2 skips the
    // refill.
    if ((win.top + y) / win.vs != chromaRow) {
      chromaRow = (win.top + y) / win.vs;
      const std::uint8_t* c1 = win.cb.row(chromaRow);
      const std::uint8_t* c2 = win.cr.row(chromaRow);
      if (win.ycc) {
        // The decoder's colour terms (jfif::toRgb), added to luma below.
        colourTerms(c1, c2, rows.values[0], rows.values[1], rows.values[2], n);
      } else {
        for (int k = 0; k < n; ++k) {
          rows.values[1][k] = c1[k];
          rows.values[2][k] = c2[k];
        }
      }
      // Slot 0 is not filled for R, G, B input, where luma itself is the first component, so the
      // loop starts at 1.
      for (int c = win.ycc ? 0 : 1; c < 3; ++c) {
        if (win.hs == 1) {
          for (int k = 0; k < n; ++k) rows.repeated[c][k] = rows.values[c][k];
        } else {
          repeatTwice(rows.values[c], rows.repeated[c], n);
        }
      }
    }
    const std::uint8_t* y0 = win.luma.row(y);
    // A window starting on the second column of a chroma pair has phase 1: 5, 5, 9, 9 is then read
    // as 5, 9, 9. hs * n must be at least phase + w.
    const std::int16_t* u0 = rows.repeated[0] + win.phase;
    const std::int16_t* u1 = rows.repeated[1] + win.phase;
    const std::int16_t* u2 = rows.repeated[2] + win.phase;
    std::uint16_t* sumR = sums.row(y);
    std::uint16_t* sumG = sums.row(h + y);
    std::uint16_t* sumB = sums.row(2 * h + y);
    if (win.ycc) {
      addFromLuma(y0, u0, u1, u2, sumR, sumG, sumB, w);
    } else {
      addU8(y0, sumR, w);
      addS16(u1, sumG, w);
      addS16(u2, sumB, w);
    }
  }
}

}  // namespace

QV_ISA_VARIANTS(void, addDecodedWindow, addWindow,
                (const DecodedWindow& window, const WindowRows& rows, const PlaneView<std::uint16_t>& sums),
                (window, rows, sums))

}  // namespace qv::prim
