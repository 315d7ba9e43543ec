// Cells for pixels without their file: the coefficients the pixels show at the estimated
// quality and grid, found again where the decoder clipped samples.
#include "cli/jpeg_cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "cli/block_dct.h"
#include "cli/cell_planes.h"
#include "cli/jpeg_quality.h"
#include "cli/parallel_rows.h"
#include "cli/smooth_upsampling.h"
#include "enhance/first_failure.h"

namespace qvcli {
namespace {

// The integer nearest v, halves away from zero (as lround), for |v| well inside the
// range of int16_t: a coefficient over a step of at least 1. Inline, where lround is a
// library call per coefficient.
std::int16_t nearestHalfAway(float v) {
  const int whole = static_cast<int>(v);             // towards zero
  const float rest = v - static_cast<float>(whole);  // exact: |rest| < 1
  return static_cast<std::int16_t>(whole + (rest >= 0.5f) - (rest <= -0.5f));
}

// Rounds of working out a cut block's unknown samples from its coefficients: most
// settle in two or three.
constexpr int kCutBlockRounds = 8;

// The DCT of the samples f (less 128), with the mean exact: a flat block at a level the
// encoder's rounding puts half way between two steps (white at some qualities) must
// round as the encoder did.
void blockCoefficients(const float* f, float* F) {
  forwardDct(f, F);
  float sum = 0.f;
  for (int i = 0; i < 64; ++i) sum += f[i];
  F[0] = sum * 0.125f;
}

// How far coefficients outside the zero cells lie from their cells' centres, summed
// block by block (offCentre): q the coefficients over their steps, c the cells.
struct CentreDistances {
  double sum = 0.0;
  std::int64_t count = 0;
  void add(const float* q, const std::int16_t* c) {
    for (int i = 0; i < 64; ++i) {
      if (c[i] == 0) continue;
      sum += std::fabs(q[i] - static_cast<float>(c[i]));
      ++count;
    }
  }
  // The mean over rows gathered in order; -1 when none lies outside.
  static float mean(const std::vector<CentreDistances>& rows) {
    CentreDistances all;
    for (const CentreDistances& r : rows) {
      all.sum += r.sum;
      all.count += r.count;
    }
    return all.count ? static_cast<float>(all.sum / static_cast<double>(all.count)) : -1.f;
  }
};

// How near an end a component worked out from the pixels lies where the decoder clipped
// it: the pixels' rounding.
constexpr float kComponentNearEnd = 1.f;

// The quantised coefficients of component k of `rgb` (interleaved RGB, w x h, rows
// `stride` apart), as the encoder found them from the image the decoder's output shows:
// `coef` holds the blocks row after row, those the right and bottom edges cut included.
// Past those edges the samples are unknown: the encoder's, repeated from the last ones,
// or picture cut off since. They start as the last ones repeated, and are then taken
// from the decode of the block's coefficients, in turn, until the coefficients settle;
// the cut block's coefficients then give back the samples it has. With `offCentre`, also
// JpegCells::Component::offCentre over the whole blocks. With `beyond`, the component's
// samples as a decode gave them before it clipped them to 0..255 (on the same plane):
// where the samples the image shows lie within kComponentNearEnd of an end and beyond
// lies further out, the decoder clipped the component itself, and beyond is taken.
template <typename Sample>
void codeComponent(const Sample* rgb, std::ptrdiff_t stride, int w, int h, int c, const JpegCells::Component& k,
                   bool smoothUpsampling, std::int16_t* coef, float* offCentre = nullptr,
                   const CellPlane* beyond = nullptr) {
  const int planeWidth = (w + k.xShrink - 1) / k.xShrink, planeHeight = (h + k.yShrink - 1) / k.yShrink;
  // The component's samples are worked out a band of block rows at a time, one block row
  // where they are taken as they are; where the decoder's smooth upsampling is undone,
  // eight block rows with the rows beside them that the undoing down reads.
  const bool undo = c > 0 && smoothUpsampling && k.xShrink * k.yShrink > 1;
  const int bandBlocks = undo ? 8 : 1, reach = undo && k.yShrink == 2 ? kUndoReach : 0;
  const int blocksWide = (planeWidth + 7) / 8, blocksHigh = (planeHeight + 7) / 8;
  // The quantised coefficients of the samples f.
  const auto code = [&k](const float* f, std::int16_t* out, float* q) {
    float F[64];
    blockCoefficients(f, F);
    for (int i = 0; i < 64; ++i) {
      q[i] = F[i] / k.step[i];
      out[i] = nearestHalfAway(q[i]);
    }
  };
  // Per block row, for offCentre: the whole blocks' distances from their cells' centres.
  std::vector<CentreDistances> distances(offCentre ? static_cast<std::size_t>(blocksHigh) : 0);
  const auto blockRow = [&](const CellPlane& samples, int by) {
    const int knownH = std::min(8, planeHeight - by * 8);
    float f[64];
    const float* rows[8];
    for (int y = 0; y < 8; ++y) rows[y] = samples.row(by * 8 + std::min(y, knownH - 1));
    for (int bx = 0; bx < blocksWide; ++bx) {
      const int knownW = std::min(8, planeWidth - bx * 8);
      if (knownW == 8) {
        levelShiftedBlock(rows, bx * 8, f);
      } else {
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) f[y * 8 + x] = rows[y][bx * 8 + std::min(x, knownW - 1)] - 128.f;
        }
      }
      std::int16_t* out = coef + (static_cast<std::ptrdiff_t>(by) * blocksWide + bx) * 64;
      float q[64];
      code(f, out, q);
      if (knownW == 8 && knownH == 8) {
        if (offCentre) distances[static_cast<std::size_t>(by)].add(q, out);
        continue;
      }
      for (int round = 0; round < kCutBlockRounds; ++round) {
        float F[64], decoded[64];
        for (int i = 0; i < 64; ++i) F[i] = static_cast<float>(out[i]) * k.step[i];
        inverseDct(F, decoded);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            if (x >= knownW || y >= knownH) f[y * 8 + x] = decoded[y * 8 + x];
        std::int16_t again[64];
        code(f, again, q);
        if (std::equal(again, again + 64, out)) break;
        std::copy(again, again + 64, out);
      }
    }
  };
  struct Band {
    CellPlane rows;
    std::vector<float> values;
  };
  forEachRow(
      (blocksHigh + bandBlocks - 1) / bandBlocks,
      [&] {
        return Band{CellPlane(planeWidth, 8 * bandBlocks + 2 * reach), std::vector<float>(static_cast<std::size_t>(w))};
      },
      [&](Band& own, int band) {
        const int by0 = band * bandBlocks, by1 = std::min(by0 + bandBlocks, blocksHigh);
        const int r0 = std::max(0, 8 * by0 - reach), r1 = std::min(planeHeight, 8 * by1 + reach);
        own.rows.first = r0;
        for (int r = r0; r < r1; ++r) {
          componentRow(rgb, stride, w, h, c, k.xShrink, k.yShrink, r, own.rows.row(r), own.values.data());
        }
        if (undo) undoSmoothUpsampling(own.rows.v.data(), planeWidth, r1 - r0, planeWidth, k.xShrink == 2, k.yShrink == 2);
        if (beyond) {
          for (int r = r0; r < r1; ++r) {
            float* v = own.rows.row(r);
            const float* b = beyond->row(r);
            for (int x = 0; x < planeWidth; ++x) {
              v[x] = v[x] >= 255.f - kComponentNearEnd ? std::max(v[x], b[x])
                     : v[x] <= kComponentNearEnd         ? std::min(v[x], b[x])
                                                         : v[x];
            }
          }
        }
        for (int by = by0; by < by1; ++by) blockRow(own.rows, by);
      });
  if (offCentre) *offCentre = CentreDistances::mean(distances);
}

// Where the decoder clipped samples to 0 or 255 the pixels no longer show the image its
// coefficients make, and coefficients worked out from them lie in the wrong cells. Near
// clipped samples they are found again by alternating between the two things known: the
// coefficients lie on the quantisation lattice, and the decoded image, clipped, gives the
// pixels. Each round decodes the coefficients without clipping, keeps what exceeds the
// range where the pixels were clipped (the pixels themselves elsewhere) and codes that.
// The work is done in small windows of MCUs where a round, tried on each partly clipped
// MCU alone, changes its coefficients. Where a later save moved clipped samples a few
// levels off the ends, samples within `clipMargin` of them count as clipped, their
// values beyond the pixels by at least that much.
class ClippedBlocks {
 public:
  ClippedBlocks(const JpegCells& cells, bool smoothUpsampling, const std::uint8_t* rgb, std::ptrdiff_t stride,
                float clipMargin, bool componentsClipped, std::array<LargeVector<std::int16_t>, 3>& coef)
      : cells_(cells),
        smooth_(smoothUpsampling),
        rgb_(rgb),
        stride_(stride),
        margin_(clipMargin),
        lowClipped_(static_cast<int>(std::floor(clipMargin))),
        highClipped_(static_cast<int>(std::ceil(255.f - clipMargin))),
        componentsClipped_(componentsClipped),
        coef_(coef) {
    const JpegCells::Component& chroma = cells.components[cells.count == 3 ? 1 : 0];
    mcuW_ = 8 * chroma.xShrink;
    mcuH_ = 8 * chroma.yShrink;
    // The MCUs the right and bottom edges cut count too: their samples past the edges are
    // unknown, and are left to the decode of their blocks.
    mcusWide_ = (cells.width + mcuW_ - 1) / mcuW_;
    mcusHigh_ = (cells.height + mcuH_ - 1) / mcuH_;
  }

  void refine() {
    // The partly clipped MCUs, then of those the ones a round changes: elsewhere clipping
    // took nothing that the cells would keep.
    std::vector<char> changing = partlyClippedMcus();
    qv::FirstFailure failure;
#pragma omp parallel for schedule(dynamic, 16)
    for (int m = 0; m < mcusWide_ * mcusHigh_; ++m) {
      const std::size_t i = static_cast<std::size_t>(m);
      if (changing[i]) failure.run([&] { changing[i] = roundChanges(m % mcusWide_, m / mcusWide_); });
    }
    failure.rethrow();
    // Windows around them: the MCUs a round changes are refined kCoreMcus square at a
    // time, each with the MCUs all round it as context.
    std::vector<std::pair<int, int>> windows;
    for (int ty = 0; ty < mcusHigh_; ty += kCoreMcus)
      for (int tx = 0; tx < mcusWide_; tx += kCoreMcus) {
        bool any = false;
        for (int my = ty; my < std::min(ty + kCoreMcus, mcusHigh_); ++my)
          for (int mx = tx; mx < std::min(tx + kCoreMcus, mcusWide_); ++mx)
            any |= changing[static_cast<std::size_t>(my) * mcusWide_ + mx] != 0;
        if (any) windows.emplace_back(tx, ty);
      }
    if (windows.empty()) return;
    // Each window works from the coefficients as the pixels give them; the results are put
    // in place when all are done.
    std::vector<std::array<std::vector<std::int16_t>, 3>> results(windows.size());
#pragma omp parallel for schedule(dynamic)
    for (std::size_t i = 0; i < windows.size(); ++i) {
      failure.run([&] { results[i] = refineWindow(windows[i].first, windows[i].second); });
    }
    failure.rethrow();
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const int tx = windows[i].first, ty = windows[i].second;
      const int coreW = std::min(kCoreMcus, mcusWide_ - tx), coreH = std::min(kCoreMcus, mcusHigh_ - ty);
      for (int c = 0; c < cells_.count; ++c) {
        const Span s = spanOf(c, tx, ty, coreW, coreH);
        copyBlocks(results[i][static_cast<std::size_t>(c)].data(), s.w, coef_[static_cast<std::size_t>(c)].data(),
                   cells_.components[c].blocksWide, s, 0, 0, s.x, s.y);
      }
    }
  }

 private:
  static constexpr int kCoreMcus = 2;  // MCUs across and down whose blocks a window gives
  static constexpr int kRounds = 8;    // at most: most windows settle in two or three

  struct Span {  // blocks of one component: the first, and how many across and down
    int x, y, w, h;
  };

  // The blocks of mw x mh MCUs from (mx, my): those of a cut MCU that lie wholly past an
  // edge are not the image's.
  Span spanOf(int c, int mx, int my, int mw, int mh) const {
    const JpegCells::Component& k = cells_.components[c];
    const int across = mcuW_ / (8 * k.xShrink), down = mcuH_ / (8 * k.yShrink);
    const int x = mx * across, y = my * down;
    return {x, y, std::min(mw * across, k.blocksWide - x), std::min(mh * down, k.blocksHigh - y)};
  }

  // The samples of mw x mh MCUs from (mx, my) that lie within the image, across and down.
  int knownWidth(int mx, int mw) const { return std::min(mw * mcuW_, cells_.width - mx * mcuW_); }
  int knownHeight(int my, int mh) const { return std::min(mh * mcuH_, cells_.height - my * mcuH_); }

  // Copies s.w x s.h blocks from (fromX, fromY) of `from` (rows of fromWide blocks) to
  // (toX, toY) of `to`.
  static void copyBlocks(const std::int16_t* from, int fromWide, std::int16_t* to, int toWide, const Span& s, int fromX,
                         int fromY, int toX, int toY) {
    for (int y = 0; y < s.h; ++y) {
      const std::int16_t* a = from + (static_cast<std::ptrdiff_t>(fromY + y) * fromWide + fromX) * 64;
      std::copy(a, a + 64 * s.w, to + (static_cast<std::ptrdiff_t>(toY + y) * toWide + toX) * 64);
    }
  }

  // A copy of each component's blocks of mw x mh MCUs from (mx, my), as the pixels give
  // them; spans[c] gets where they lie.
  std::array<std::vector<std::int16_t>, 3> blocksOf(int mx, int my, int mw, int mh, Span* spans) const {
    std::array<std::vector<std::int16_t>, 3> blocks;
    for (int c = 0; c < cells_.count; ++c) {
      const Span s = spans[c] = spanOf(c, mx, my, mw, mh);
      std::vector<std::int16_t>& b = blocks[static_cast<std::size_t>(c)];
      b.resize(static_cast<std::size_t>(s.w) * s.h * 64);
      copyBlocks(coef_[static_cast<std::size_t>(c)].data(), cells_.components[c].blocksWide, b.data(), s.w, s, s.x, s.y,
                 0, 0);
    }
    return blocks;
  }

  // The MCUs that hold both clipped samples and others (of those within the image), or
  // no clipped sample but a component (Y, Cb or Cr) clipped in some pixels and not in
  // others. Where all are clipped the pixels tell nothing more of the image than the
  // coefficients they give.
  std::vector<char> partlyClippedMcus() const {
    // Within the margin of an end: p <= margin_ or p >= 255 - margin_, in integers.
    const int low = lowClipped_, high = highClipped_;
    const int inside = high - low - 1;  // the levels strictly between
    std::vector<char> partly(static_cast<std::size_t>(mcusWide_) * mcusHigh_, 0);
#pragma omp parallel
    {
      std::vector<int> clipped(static_cast<std::size_t>(mcusWide_)), near(clipped);
#pragma omp for schedule(static)
      for (int my = 0; my < mcusHigh_; ++my) {
        std::fill(clipped.begin(), clipped.end(), 0);
        std::fill(near.begin(), near.end(), 0);
        const int rows = knownHeight(my, 1);
        for (int y = my * mcuH_; y < my * mcuH_ + rows; ++y) {
          const std::uint8_t* r = rgb_ + y * stride_;
          for (int mx = 0; mx < mcusWide_; ++mx) {
            // Each test as one unsigned comparison: values below its start wrap to the top.
            int n = 0, e = 0;
            const int x0 = 3 * mx * mcuW_;
            for (int x = x0; x < x0 + 3 * knownWidth(mx, 1); ++x) {
              n += static_cast<std::uint8_t>(r[x] - low - 1) >= inside;
              e += static_cast<std::uint8_t>(r[x] - 5) >= 246;  // within 4 levels of an end
            }
            clipped[static_cast<std::size_t>(mx)] += n;
            near[static_cast<std::size_t>(mx)] += e;
          }
        }
        for (int mx = 0; mx < mcusWide_; ++mx) {
          const int n = clipped[static_cast<std::size_t>(mx)], pixels = knownWidth(mx, 1) * rows;
          // Y, Cb or Cr that near an end needs a sample within 4 levels of one.
          const bool components = cells_.count == 3 && componentsClipped_ && n == 0 &&
                                  near[static_cast<std::size_t>(mx)] > 0 && componentsPartly(mx, my);
          partly[static_cast<std::size_t>(my) * mcusWide_ + mx] = (n > 0 && n < 3 * pixels) || components;
        }
      }
    }
    return partly;
  }

  // Whether the MCU has a component clipped in some of its pixels and not in others.
  bool componentsPartly(int mx, int my) const {
    constexpr float kLow = kComponentNearEnd + 0.5f, kHigh = 255.f - kLow;
    static_assert(kLow <= 1.5f, "a sample within 4 levels of an end");
    std::array<int, 3> m = {0, 0, 0};
    const int w = knownWidth(mx, 1), h = knownHeight(my, 1);
    for (int y = my * mcuH_; y < my * mcuH_ + h; ++y) {
      const std::uint8_t* r = rgb_ + y * stride_ + 3 * static_cast<std::ptrdiff_t>(mx) * mcuW_;
      for (int x = 0; x < 3 * w; x += 3) {
        float ycc[3];
        toYcc(r + x, ycc);
        for (int c = 0; c < 3; ++c) m[c] += ycc[c] <= kLow || ycc[c] >= kHigh;
      }
    }
    return std::any_of(m.begin(), m.end(), [&](int k) { return k > 0 && k < w * h; });
  }

  // Whether a round on the MCU alone changes its coefficients: where it does not (most
  // often), clipping took nothing that the cells would keep.
  char roundChanges(int mx, int my) const {
    Span spans[3];
    const std::array<std::vector<std::int16_t>, 3> blocks = blocksOf(mx, my, 1, 1, spans);
    const std::uint8_t* pixels = rgb_ + my * mcuH_ * stride_ + 3 * static_cast<std::ptrdiff_t>(mx) * mcuW_;
    const int w = knownWidth(mx, 1), h = knownHeight(my, 1);
    std::vector<float> image(3 * static_cast<std::size_t>(w) * h);
    std::array<CellPlane, 3> components = {CellPlane(0, 0), CellPlane(0, 0), CellPlane(0, 0)};
    decode(blocks, spans, w, h, image.data(), components);
    unclip(pixels, w, h, image.data());
    // Coded from the unclipped image by the MCU alone, against the pixels' coefficients.
    // Components at full resolution are coded sample by sample, as in the whole image;
    // subsampled colour is compared with the pixels' colour coded by the MCU alone too,
    // as its samples near the MCU's edges depend on the MCUs around.
    std::vector<std::int16_t> fromPixels, fromImage;
    for (int c = 0; c < cells_.count; ++c) {
      const JpegCells::Component& k = cells_.components[c];
      const std::vector<std::int16_t>& given = blocks[static_cast<std::size_t>(c)];
      fromImage.resize(given.size());
      codeComponent(image.data(), 3 * static_cast<std::ptrdiff_t>(w), w, h, c, k, smooth_, fromImage.data(), nullptr,
                    componentsClipped_ ? &components[c] : nullptr);
      if (k.xShrink * k.yShrink == 1) {
        if (fromImage != given) return 1;
        continue;
      }
      fromPixels.resize(given.size());
      codeComponent(pixels, stride_, w, h, c, k, smooth_, fromPixels.data());
      if (fromImage != fromPixels) return 1;
    }
    return 0;
  }

  // The decoded image where the pixels were clipped and it lies beyond them by the
  // margin; the pixels elsewhere.
  void unclip(const std::uint8_t* pixels, int w, int h, float* image) const {
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* p = pixels + y * stride_;
      float* v = image + 3 * static_cast<std::ptrdiff_t>(y) * w;
      for (int x = 0; x < 3 * w; ++x) {
        const float level = p[x];
        v[x] = level >= 255.f - margin_ ? std::max(v[x], level + margin_)
               : level <= margin_       ? std::min(v[x], level - margin_)
                                        : level;
      }
    }
  }

  // The blocks of the core MCUs from (tx, ty), refined in a window one MCU wider all round.
  std::array<std::vector<std::int16_t>, 3> refineWindow(int tx, int ty) const {
    const int mx0 = std::max(tx - 1, 0), my0 = std::max(ty - 1, 0);
    const int mx1 = std::min(tx + kCoreMcus + 1, mcusWide_), my1 = std::min(ty + kCoreMcus + 1, mcusHigh_);
    const int w = knownWidth(mx0, mx1 - mx0), h = knownHeight(my0, my1 - my0);
    Span spans[3];
    std::array<std::vector<std::int16_t>, 3> local = blocksOf(mx0, my0, mx1 - mx0, my1 - my0, spans);
    const std::uint8_t* pixels = rgb_ + my0 * mcuH_ * stride_ + 3 * static_cast<std::ptrdiff_t>(mx0) * mcuW_;
    std::vector<float> image(3 * static_cast<std::size_t>(w) * h);
    std::vector<std::int16_t> coded;
    std::array<CellPlane, 3> components = {CellPlane(0, 0), CellPlane(0, 0), CellPlane(0, 0)};
    for (int round = 0; round < kRounds; ++round) {
      decode(local, spans, w, h, image.data(), components);
      unclip(pixels, w, h, image.data());
      bool changed = false;
      for (int c = 0; c < cells_.count; ++c) {
        std::vector<std::int16_t>& blocks = local[static_cast<std::size_t>(c)];
        coded.resize(blocks.size());
        codeComponent(image.data(), 3 * static_cast<std::ptrdiff_t>(w), w, h, c, cells_.components[c], smooth_,
                      coded.data(), nullptr, componentsClipped_ ? &components[c] : nullptr);
        changed |= coded != blocks;
        blocks.swap(coded);
      }
      if (!changed) break;  // settled: further rounds would give the same
    }
    // Keep the core's blocks only.
    std::array<std::vector<std::int16_t>, 3> core;
    for (int c = 0; c < cells_.count; ++c) {
      const Span s = spanOf(c, tx, ty, std::min(kCoreMcus, mcusWide_ - tx), std::min(kCoreMcus, mcusHigh_ - ty));
      core[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(s.w) * s.h * 64);
      copyBlocks(local[static_cast<std::size_t>(c)].data(), spans[c].w, core[static_cast<std::size_t>(c)].data(), s.w,
                 s, s.x - spans[c].x, s.y - spans[c].y, 0, 0);
    }
    return core;
  }

  // The decoder's output of the blocks before its final clipping: interleaved RGB, w x h,
  // (with componentsClipped_, from the components clipped to 0..255 as the decoder clips
  // them); `components` gets the components unclipped.
  void decode(const std::array<std::vector<std::int16_t>, 3>& blocks, const Span* spans, int w, int h, float* rgb,
              std::array<CellPlane, 3>& components) const {
    std::array<CellPlane, 3>& planes = components;
    for (int c = 0; c < cells_.count; ++c) {
      const JpegCells::Component& k = cells_.components[c];
      planes[c] = CellPlane(spans[c].w * 8, spans[c].h * 8);
      float F[64], f[64];
      for (int by = 0; by < spans[c].h; ++by)
        for (int bx = 0; bx < spans[c].w; ++bx) {
          const std::int16_t* b =
              blocks[static_cast<std::size_t>(c)].data() + (static_cast<std::ptrdiff_t>(by) * spans[c].w + bx) * 64;
          for (int i = 0; i < 64; ++i) F[i] = b[i] * k.step[i];
          inverseDct(F, f);
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) planes[c].row(by * 8 + y)[bx * 8 + x] = f[y * 8 + x] + 128.f;
        }
    }
    // Where the pixels do not show the components' clipping, the RGB is made from the
    // components as they are.
    std::array<CellPlane, 3> clippedPlanes = {CellPlane(0, 0), CellPlane(0, 0), CellPlane(0, 0)};
    if (componentsClipped_) {
      for (int c = 0; c < cells_.count; ++c) {
        clippedPlanes[c] = planes[c];
        for (float& v : clippedPlanes[c].v) v = std::min(std::max(v, 0.f), 255.f);
      }
    }
    const std::array<CellPlane, 3>& clipped = componentsClipped_ ? clippedPlanes : planes;
    // The colour planes may reach past w (blocks a cut MCU has beyond the edges).
    std::vector<float> cb(static_cast<std::size_t>(w), 128.f), cr(cb),
        scratch(static_cast<std::size_t>(std::max(w, clipped[1].width)));
    for (int y = 0; y < h; ++y) {
      const float* luma = clipped[0].row(y);
      if (cells_.count == 3) {
        const JpegCells::Component& k = cells_.components[1];
        upsampledRow(clipped[1], k.xShrink, k.yShrink, y, w, cb.data(), scratch.data());
        upsampledRow(clipped[2], k.xShrink, k.yShrink, y, w, cr.data(), scratch.data());
      }
      float* out = rgb + 3 * static_cast<std::ptrdiff_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        toRgb(luma[x], cb[static_cast<std::size_t>(x)] - 128.f, cr[static_cast<std::size_t>(x)] - 128.f, out + 3 * x);
      }
    }
  }

  const JpegCells& cells_;
  bool smooth_;
  const std::uint8_t* rgb_;
  std::ptrdiff_t stride_;
  float margin_;
  int lowClipped_, highClipped_;  // the levels counted as clipped: at most the one, at least the other
  // Whether the pixels show where the decoder clipped Y, Cb or Cr before it made R, G and
  // B: not where a later save moved clipped samples (it moved those too).
  bool componentsClipped_;
  std::array<LargeVector<std::int16_t>, 3>& coef_;
  int mcuW_ = 8, mcuH_ = 8, mcusWide_ = 0, mcusHigh_ = 0;
};

// Component c's shape and standard steps at `quality`, for w x h samples of the image,
// colour shrunk by xs x ys.
JpegCells::Component componentAt(int c, int xs, int ys, int w, int h, int quality) {
  JpegCells::Component k;
  k.xShrink = c ? xs : 1;
  k.yShrink = c ? ys : 1;
  k.blocksWide = ((w + k.xShrink - 1) / k.xShrink + 7) / 8;
  k.blocksHigh = ((h + k.yShrink - 1) / k.yShrink + 7) / 8;
  for (int i = 0; i < 64; ++i) k.step[i] = static_cast<float>(standardStep(c ? 1 : 0, i, quality));
  return k;
}

}  // namespace

std::optional<JpegCells> cellsFromPixels(int quality, int samplingCode, bool smoothUpsampling, int mcuX, int mcuY,
                                         bool grey, const std::uint8_t* rgb, int width, int height, float clipMargin,
                                         bool decoderOutput) {
  const int xs = !grey && samplingCode >= 1 ? 2 : 1, ys = !grey && samplingCode == 2 ? 2 : 1;
  JpegCells cells;
  cells.left = mcuX % (8 * xs);
  cells.top = mcuY % (8 * ys);
  // Up to the picture's right and bottom edges; the partial MCUs before the grid's first
  // (cropped off at the left or top) are left out.
  cells.width = width - cells.left;
  cells.height = height - cells.top;
  cells.imageWidth = width;
  cells.count = grey ? 1 : 3;
  if (cells.width < 8 * xs || cells.height < 8 * ys || quality < 1 || quality > 100) return std::nullopt;
  const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(width);
  const std::uint8_t* region = rgb + cells.top * stride + 3 * static_cast<std::ptrdiff_t>(cells.left);
  const auto blocks = std::make_shared<std::array<LargeVector<std::int16_t>, 3>>();
  cells.storage = blocks;
  for (int c = 0; c < cells.count; ++c) {
    JpegCells::Component& k = cells.components[c];
    k = componentAt(c, xs, ys, cells.width, cells.height, quality);
    LargeVector<std::int16_t>& coef = (*blocks)[static_cast<std::size_t>(c)];
    coef.resize(static_cast<std::size_t>(k.blocksWide) * k.blocksHigh * 64);
    k.blockRows.resize(static_cast<std::size_t>(k.blocksHigh));
    for (int by = 0; by < k.blocksHigh; ++by) {
      k.blockRows[static_cast<std::size_t>(by)] = coef.data() + static_cast<std::size_t>(by) * k.blocksWide * 64;
    }
    codeComponent(region, stride, cells.width, cells.height, c, k, smoothUpsampling, coef.data(), &k.offCentre);
  }
  ClippedBlocks(cells, smoothUpsampling, region, stride, clipMargin, decoderOutput && clipMargin == 0.f, *blocks)
      .refine();
  return cells;
}

bool colourSpreadEvenly(float cbOffCentre, float crOffCentre) {
  constexpr float kEvenlySpread = 0.01f;
  return cbOffCentre >= 0.f && crOffCentre >= 0.f && 0.5f * (cbOffCentre + crOffCentre) >= 0.25f - kEvenlySpread;
}

std::array<float, 2> colourOffCentres(int quality, int samplingCode, bool smoothUpsampling, int mcuX, int mcuY,
                                      const std::uint8_t* rgb, int width, int height) {
  const int xs = samplingCode >= 1 ? 2 : 1, ys = samplingCode == 2 ? 2 : 1;
  const int left = mcuX % (8 * xs);
  int top = mcuY % (8 * ys), h = height - top;
  const int w = width - left;
  std::array<float, 2> off = {-1.f, -1.f};
  if (w < 8 * xs || h < 8 * ys || quality < 1 || quality > 100) return off;
  // Of large pictures, a band of whole MCU rows across the middle, a quarter of them.
  constexpr int kWholeMcuRows = 64;
  const int mcuRows = h / (8 * ys);
  if (mcuRows > kWholeMcuRows) {
    top += mcuRows * 3 / 8 * 8 * ys;
    h = (mcuRows / 4) * 8 * ys;
  }
  const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(width);
  const std::uint8_t* region = rgb + top * stride + 3 * static_cast<std::ptrdiff_t>(left);
  for (int c = 1; c <= 2; ++c) {
    const JpegCells::Component k = componentAt(c, xs, ys, w, h, quality);
    LargeVector<std::int16_t> coef(static_cast<std::size_t>(k.blocksWide) * k.blocksHigh * 64);
    codeComponent(region, stride, w, h, c, k, smoothUpsampling, coef.data(), &off[static_cast<std::size_t>(c - 1)]);
  }
  return off;
}

std::vector<float> lumaOffCentres(const std::vector<int>& qualities, int mcuX, int mcuY, const std::uint8_t* rgb,
                                  int width, int height) {
  // Every kSampledRows-th row of whole blocks, from the grid's first.
  constexpr int kSampledRows = 4;
  const int left = mcuX % 8, top = mcuY % 8;
  const int blocksWide = (width - left) / 8, blockRows = (height - top) / 8;
  const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(width);
  const int sampled = blockRows > 0 ? (blockRows + kSampledRows - 1) / kSampledRows : 0;
  const std::size_t n = qualities.size();
  std::vector<std::array<float, 64>> steps(n);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 64; ++k)
      steps[i][static_cast<std::size_t>(k)] = static_cast<float>(standardStep(0, k, qualities[i]));
  // For each quality, per sampled row.
  std::vector<std::vector<CentreDistances>> distances(n,
                                                      std::vector<CentreDistances>(static_cast<std::size_t>(sampled)));
  forEachRow(sampled, [&](int r) {
    const int by = r * kSampledRows;
    const CellPlane strip = componentPlane(rgb + (top + 8 * static_cast<std::ptrdiff_t>(by)) * stride + 3 * left,
                                           stride, 8 * blocksWide, 8, 0, 1, 1);
    float f[64], F[64], q[64];
    std::int16_t c[64];
    for (int bx = 0; bx < blocksWide; ++bx) {
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) f[y * 8 + x] = strip.row(y)[bx * 8 + x] - 128.f;
      blockCoefficients(f, F);
      for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 64; ++k) {
          q[k] = F[k] / steps[i][static_cast<std::size_t>(k)];
          c[k] = nearestHalfAway(q[k]);
        }
        distances[i][static_cast<std::size_t>(r)].add(q, c);
      }
    }
  });
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = CentreDistances::mean(distances[i]);
  return out;
}

}  // namespace qvcli
