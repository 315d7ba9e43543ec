// Shift averaging: per-tile component planes in source coordinates, per-shift block
// coding of the window and a fused inverse conversion and accumulation.
#include "enhance/shift_average.h"

#include <omp.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "enhance/first_failure.h"
#include "primitives/block_reuse.h"
#include "primitives/float_mode.h"
#include "primitives/jfif_colour.h"
#include "primitives/jpeg_block.h"
#include "primitives/jpeg_codec.h"
#include "primitives/row_sums.h"

namespace qv {
namespace {

using prim::JpegSampling;

using Plane8 = prim::ScratchPlane<std::uint8_t>;

// Per-thread state of the shift loop. The sums are three planes (R, G, B: rows y, h + y
// and 2h + y), so that every addition runs along a row; at most 64 copies of 255 per sum:
// 16 bits hold them, which keeps a tile's sums within the core's cache.
struct ThreadState {
  prim::ScratchPlane<std::uint16_t> sums;
  Plane8 decoded[3];
  std::vector<std::int16_t> chroma[3];     // per chroma sample of a row: colour terms or samples
  std::vector<std::int16_t> upsampled[3];  // the same, each sample repeated Hs times
  int copies = 0;
};

template <bool Ycc, int Hs, int Vs>
int average(const IMG3<unsigned char>& source, int quality, int step, const prim::PlaneView<std::uint32_t>& sums) {
  const int w = source.width, h = source.height;
  const JpegSampling sampling = Hs == 1 ? JpegSampling::k1x1 : Vs == 1 ? JpegSampling::k2x1 : JpegSampling::k2x2;
  const prim::JpegGeometry g = prim::jpegGeometry(w + 8, h + 8, sampling);
  constexpr int kx0 = 8 / Hs, ky0 = 8 / Vs;
  constexpr int kShift = Hs * Vs == 1 ? 14 : Hs * Vs == 2 ? 15 : 16;
  // The tile's R, G and B continued by their edge samples, a plane each: source pixel
  // (x, y), clamped into the tile, is sample (x + kPad, y + kPad), for x from -kPad up to
  // the widest extent of the components below and y likewise. Built once, so that the
  // components are read from unit-stride rows.
  constexpr int kPad = 16;
  const int padW = kPad + std::max(g.width[0], Hs * g.width[1]), padH = kPad + std::max(g.height[0], Vs * g.height[1]);
  Plane8 padded[3] = {prim::newScratchPlane<std::uint8_t>(padW, padH), prim::newScratchPlane<std::uint8_t>(padW, padH),
                      prim::newScratchPlane<std::uint8_t>(padW, padH)};
  for (int r = 0; r < padH; ++r) {
    const std::uint8_t* src = source.row(std::clamp(r - kPad, 0, h - 1));
    std::uint8_t* out[3] = {padded[0].row(r), padded[1].row(r), padded[2].row(r)};
    for (int c = 0; c < 3; ++c) {
      std::fill_n(out[c], kPad, src[c]);
      std::fill_n(out[c] + kPad + w, padW - kPad - w, src[3 * (w - 1) + c]);
    }
    std::uint8_t* __restrict pr = out[0] + kPad;
    std::uint8_t* __restrict pg = out[1] + kPad;
    std::uint8_t* __restrict pb = out[2] + kPad;
    for (int x = 0; x < w; ++x) {
      pr[x] = src[3 * x];
      pg[x] = src[3 * x + 1];
      pb[x] = src[3 * x + 2];
    }
  }

  // The first component in source coordinates offset by 8: canvas sample (cx, cy) of the
  // shift (L, T) is e0 (cx - L + 8, cy - T + 8). Clamping gives the replicated edges,
  // of the canvas and of the codec's edge MCUs alike.
  Plane8 e0 = prim::newScratchPlane<std::uint8_t>(g.width[0] + 8, g.height[0] + 8);
  for (int y = 0; y < e0.height(); ++y) {
    // e0 (x, y) is source pixel (x - 8, y - 8).
    const std::uint8_t* __restrict pr = padded[0].row(y + kPad - 8) + kPad - 8;
    const std::uint8_t* __restrict pg = padded[1].row(y + kPad - 8) + kPad - 8;
    const std::uint8_t* __restrict pb = padded[2].row(y + kPad - 8) + kPad - 8;
    std::uint8_t* __restrict d = e0.row(y);
    for (int x = 0; x < e0.width(); ++x) d[x] = Ycc ? prim::jfif::luma(pr[x], pg[x], pb[x]) : pr[x];
  }
  // The second and third components for each phase (px, py) of the sampling groups:
  // group (k, m) of phase (px, py) covers source columns Hs (k - kx0) - px + i and rows
  // Vs (m - ky0) - py + j, each clamped.
  std::vector<Plane8> chroma;
  const int groups = g.width[1] + kx0;  // groups across
  std::vector<int> groupSums[3];
  for (auto& v : groupSums) v.resize(static_cast<std::size_t>(groups));
  for (int py = 0; py < Vs; ++py) {
    for (int px = 0; px < Hs; ++px) {
      Plane8 cb = prim::newScratchPlane<std::uint8_t>(groups, g.height[1] + ky0);
      Plane8 cr = prim::newScratchPlane<std::uint8_t>(groups, g.height[1] + ky0);
      for (int m = 0; m < cb.height(); ++m) {
        // Group (k, m) starts at padded column Hs k + kPad - 8 - px and row
        // Vs m + kPad - 8 - py.
        for (int c = 0; c < 3; ++c) {
          int* __restrict sum = groupSums[c].data();
          for (int k = 0; k < groups; ++k) sum[k] = 0;
          for (int j = 0; j < Vs; ++j) {
            const std::uint8_t* __restrict p = padded[c].row(Vs * m + kPad - 8 - py + j) + kPad - 8 - px;
            for (int k = 0; k < groups; ++k) {
              for (int i = 0; i < Hs; ++i) sum[k] += p[Hs * k + i];
            }
          }
        }
        const int* __restrict r = groupSums[0].data();
        const int* __restrict gr = groupSums[1].data();
        const int* __restrict b = groupSums[2].data();
        std::uint8_t* __restrict cbRow = cb.row(m);
        std::uint8_t* __restrict crRow = cr.row(m);
        for (int k = 0; k < groups; ++k) {
          cbRow[k] = Ycc ? prim::jfif::cb(r[k], gr[k], b[k], kShift) : static_cast<std::uint8_t>(gr[k] / (Hs * Vs));
          crRow[k] = Ycc ? prim::jfif::cr(r[k], gr[k], b[k], kShift) : static_cast<std::uint8_t>(b[k] / (Hs * Vs));
        }
      }
      chroma.push_back(std::move(cb));
      chroma.push_back(std::move(cr));
    }
  }

  unsigned tables[2][64];
  prim::jpegScaleTable(prim::kJpegBaseTables[0], quality, tables[0]);
  prim::jpegScaleTable(prim::kJpegBaseTables[1], quality, tables[1]);
  const prim::BlockQuantiser luma(tables[0]), colour(tables[1]);

  // Inside another parallel region (tiles processed side by side) the loop below gets
  // a team of its own only where nesting is allowed.
  const int threads = omp_get_active_level() < omp_get_max_active_levels() ? omp_get_max_threads() : 1;
  std::vector<ThreadState> states;
  states.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    ThreadState st{prim::newScratchPlane<std::uint16_t>(w, 3 * h),
                   {prim::newScratchPlane<std::uint8_t>(g.width[0], g.height[0]),
                    prim::newScratchPlane<std::uint8_t>(g.width[1], g.height[1]),
                    prim::newScratchPlane<std::uint8_t>(g.width[1], g.height[1])},
                   {},
                   {},
                   0};
    for (int y = 0; y < 3 * h; ++y) std::fill_n(st.sums.row(y), w, std::uint16_t{0});
    for (int c = 0; c < 3; ++c) {
      st.chroma[c].resize(static_cast<std::size_t>(w) / Hs + 2);
      st.upsampled[c].resize(static_cast<std::size_t>(w) + 2 * Hs);
    }
    states.push_back(std::move(st));
  }

  const int shifts = (3 - -4) / step + 1;
  FirstFailure failure;
  prim::inLibraryTeam(threads, [&] {
    ThreadState& st = states[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
    for (int s = 0; s < shifts; ++s) {
      failure.run([&] {
        const int top = s * step;                     // dy + 4
        for (int left = 0; left < 8; left += step) {  // dx + 4
          // The blocks of the canvas under the window; the others do not reach it.
          const int by0 = top / 8, by1 = (top + h - 1) / 8 + 1, bx0 = left / 8, bx1 = (left + w - 1) / 8 + 1;
          const int cby0 = top / Vs / 8, cby1 = (top + h - 1) / Vs / 8 + 1;
          const int cbx0 = left / Hs / 8, cbx1 = (left + w - 1) / Hs / 8 + 1;
          const int px = left % Hs, py = top % Vs;
          const int ck = kx0 - (left - px) / Hs, cm = ky0 - (top - py) / Vs;
          const Plane8& cbPlane = chroma[static_cast<std::size_t>(2 * (py * Hs + px))];
          const Plane8& crPlane = chroma[static_cast<std::size_t>(2 * (py * Hs + px) + 1)];
          bool coded = prim::codeBlockRange(e0.at(8 - left, 8 - top), e0.step(), st.decoded[0].data(),
                                            st.decoded[0].step(), bx0, bx1, by0, by1, luma);
          coded = coded && prim::codeBlockRange(cbPlane.at(ck, cm), cbPlane.step(), st.decoded[1].data(),
                                                st.decoded[1].step(), cbx0, cbx1, cby0, cby1, colour);
          coded = coded && prim::codeBlockRange(crPlane.at(ck, cm), crPlane.step(), st.decoded[2].data(),
                                                st.decoded[2].step(), cbx0, cbx1, cby0, cby1, colour);
          if (!coded) {
            // A refused stream leaves the canvas as it was: the window is the source.
            for (int y = 0; y < h; ++y) {
              std::uint16_t* sumR = st.sums.row(y);
              std::uint16_t* sumG = st.sums.row(h + y);
              std::uint16_t* sumB = st.sums.row(2 * h + y);
              const std::uint8_t* src = source.row(y);
              for (int x = 0; x < w; ++x) {
                sumR[x] = static_cast<std::uint16_t>(sumR[x] + src[3 * x]);
                sumG[x] = static_cast<std::uint16_t>(sumG[x] + src[3 * x + 1]);
                sumB[x] = static_cast<std::uint16_t>(sumB[x] + src[3 * x + 2]);
              }
            }
          } else {
            // Chroma samples k0 .. k0 + n - 1 cover the window's columns; column x has
            // sample (x + phase) / Hs of them.
            const int k0 = left / Hs, n = (left + w - 1) / Hs - k0 + 1;
            prim::DecodedWindow window;
            window.luma = st.decoded[0].view().rect(left, top, w, h);
            window.cb = st.decoded[1].view().rect(k0, 0, n, st.decoded[1].height());
            window.cr = st.decoded[2].view().rect(k0, 0, n, st.decoded[2].height());
            window.top = top;
            window.hs = Hs;
            window.vs = Vs;
            window.phase = left % Hs;
            window.ycc = Ycc;
            const prim::WindowRows rows{{st.chroma[0].data(), st.chroma[1].data(), st.chroma[2].data()},
                                        {st.upsampled[0].data(), st.upsampled[1].data(), st.upsampled[2].data()}};
            prim::addDecodedWindow(window, rows, st.sums.view());
          }
          ++st.copies;
        }
      });
    }
  });
  failure.rethrow();
  // Integer sums: the order of the threads does not matter.
  int copies = 0;
  for (const ThreadState& st : states) {
    for (int y = 0; y < h; ++y) {
      std::uint32_t* s = sums.row(y);
      const std::uint16_t* r = st.sums.row(y);
      const std::uint16_t* gr = st.sums.row(h + y);
      const std::uint16_t* b = st.sums.row(2 * h + y);
      for (int x = 0; x < w; ++x) {
        s[3 * x] += r[x];
        s[3 * x + 1] += gr[x];
        s[3 * x + 2] += b[x];
      }
    }
    copies += st.copies;
  }
  return copies;
}

}  // namespace

int shiftAverageBlocks(const IMG3<unsigned char>& source, JpegSampling sampling, CodedColour colour, int quality,
                       int shiftStep, const prim::PlaneView<std::uint32_t>& sums) {
  const int step = shiftStep < 1 ? 1 : shiftStep;
  const int q = quality & 0xFF;
  const bool ycc = colour == CodedColour::kYCbCr;
  if (sampling == JpegSampling::k1x1) {
    return ycc ? average<true, 1, 1>(source, q, step, sums) : average<false, 1, 1>(source, q, step, sums);
  }
  if (sampling == JpegSampling::k2x1) {
    return ycc ? average<true, 2, 1>(source, q, step, sums) : average<false, 2, 1>(source, q, step, sums);
  }
  return ycc ? average<true, 2, 2>(source, q, step, sums) : average<false, 2, 2>(source, q, step, sums);
}

}  // namespace qv
