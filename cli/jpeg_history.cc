// Reading a picture's JPEG history from a sample of 80 x 80 windows:
//  1. the block grid: block edges show as steps in the luma's second differences, on
//     one column and one row phase of eight; the three strongest phases of each axis are
//     then judged by how many of their blocks' AC coefficients are nearly zero;
//  2. chroma sampling: each sampling the decoder may have upsampled from is tried, and
//     the one under which the colour's steps are the standard table's wins; where colour
//     has too little detail for steps, its pairs tell: a decoder's smoothly upsampled
//     chroma puts each pair's difference at the mean of the two differences beside it;
//     and where the steps leave it open, so do the colour's block edges: every 8
//     samples along an axis saved at full resolution, every 16 along a subsampled one;
//  3. the steps: for each coefficient, the largest step of which nearly every clearly
//     non-zero value is a multiple;
//  4. the quality: the standard tables' quality that fits the steps best.
#include "cli/jpeg_history.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "cli/block_dct.h"
#include "cli/jpeg_quality.h"
#include "cli/large_buffer.h"
#include "cli/smooth_upsampling.h"
#include "enhance/first_failure.h"

namespace qvcli {
namespace {

constexpr int kWindow = 80;  // a multiple of 16: window origins keep the MCU phase
constexpr int kMaxWindows = 192;
constexpr int kProbeWindows = 64;  // windows that judge the candidate grids
constexpr int kMaxValues = 4000;   // values kept per coefficient for reading its step
constexpr float kClearlyNonZero = 1.4f;
// AC coefficients all below this: a flat block (its samples all alike).
constexpr float kFlatAc = 0.01f;
// How far the decoder's rounding moves a flat block's DC: 8 times half a level.
constexpr float kFlatDcSlack = 4.f;
// Clipped pixels a block may have and still be read, where a tenth of the picture or more
// is clipped, and where most of it is and nothing else reads.
constexpr int kClippedAllowance = 16;
constexpr int kMostlyClippedAllowance = 32;
constexpr double kMostlyClippedConfidence = 0.5;
// The qualities either side of the steps' weighed by the cells' centres, how much nearer
// them the coefficients must lie (a tenth), and how many coefficients outside the zero
// cells they need. From kCentredBelow up the steps are of one to a few levels, which the
// decode's rounding spreads over any table's cells alike.
constexpr int kCentredSpan = 2;
constexpr int kCentredBelow = 95;
constexpr double kCentredBy = 0.9;
constexpr std::int64_t kCentredCoefficients = 64;
// Reading a picture's quality from the cells' centres alone (qualityFromCentres): the
// clipped pixels a block may have; the coefficients outside the zero cells a quality
// needs (two dozen put a quarter step's mean six spreads away from kCentresFit); the
// blocks weighed at most; the qualities weighed lie below kCentresBelow; the largest
// distance from the centres taken, and how far below the qualities' median it must lie.
constexpr int kCentresAllowance = 4;
constexpr std::int64_t kCentresCoefficients = 24;
constexpr std::size_t kCentresBlocks = 256;
constexpr int kCentresBelow = 76;
constexpr double kCentresFit = 0.06;
constexpr double kCentresDip = 0.3;
// Then from blocks with up to kCentresMoreClipped clipped pixels: coefficients within
// kNearCentre of a step of their cells' centres, how many spreads above chance their
// share must lie, and how near the highest share the lowest quality taken must be.
constexpr int kCentresMoreClipped = 16;
constexpr float kNearCentre = 0.1f;
constexpr double kCentresNearSpreads = 6.5;
constexpr double kCentresPlateau = 0.9;
// The colour's sampling from the chroma cells' centres: the largest distance taken, and
// how much nearer than the next sampling's it must lie.
constexpr double kCentresColourFit = 0.2;
constexpr double kCentresColourBy = 0.8;

// One window's luma and level-shifted colour, at 8-bit levels, and which pixels were
// clipped (their colour conversion does not invert the decoder's).
struct Window {
  int x0 = 0;
  int y0 = 0;
  int w = 0;
  int h = 0;
  std::span<float> y, cb, cr;  // in the storage all windows share
  std::span<std::uint8_t> clipped;  // kClipped, kNearlyClipped and kColourClipped bits per pixel
  std::uint8_t clipBits = 0;         // the bits that count a pixel as clipped
  int clipAllowance = 0;             // clipped pixels a block may have and still be read
};

// Whether the 8 x 8 block at (bx, by) has more clipped pixels than the window allows.
bool clippedBlock(const Window& w, int bx, int by) {
  int n = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) n += (w.clipped[static_cast<std::size_t>(by + y) * w.w + bx + x] & w.clipBits) != 0;
  return n > w.clipAllowance;
}

float sampleAt(const PixelView& v, int x, int y, int c) {
  const std::ptrdiff_t i =
      static_cast<std::ptrdiff_t>(y) * v.rowSamples + static_cast<std::ptrdiff_t>(x) * v.channels + c;
  const float s = v.wide ? static_cast<const std::uint16_t*>(v.data)[i] : static_cast<const std::uint8_t*>(v.data)[i];
  return s * v.toEight;
}

// A decoder clips samples at 0 and 255; a later save at a high quality moves the edges
// of clipped areas a few levels off. A pixel is flagged kClipped when a sample is within
// half a level of either end, and kNearlyClipped when within kMovedClipLevels; and
// kColourClipped when nearly clipped but neither white nor black (its other samples not
// as near the same end): saturated or blown colour.
constexpr std::uint8_t kClipped = 1;
constexpr std::uint8_t kNearlyClipped = 2;
constexpr std::uint8_t kColourClipped = 4;

// A pixel's clipping flags from its least and greatest sample.
inline std::uint8_t clipFlags(float low, float high) {
  const float margin = std::min(low, 255.f - high);
  const bool nearly = margin < kMovedClipLevels;
  const bool whiteOrBlack = low > 255.f - kMovedClipLevels || high < kMovedClipLevels;
  return static_cast<std::uint8_t>((margin < 0.5f ? kClipped : 0) | (nearly ? kNearlyClipped : 0) |
                                   (nearly && !whiteOrBlack ? kColourClipped : 0));
}

// A window of colour pixels, `Sample`s with kChannels interleaved (RGB, or RGB and
// alpha), a row at a time: with kLuma its luma and its pixels' clipping flags, otherwise
// its colour differences (written through the window's spans).
template <typename Sample, int kChannels, bool kLuma>
void loadColour(const PixelView& v, const Window* win) {
  for (int j = 0; j < win->h; ++j) {
    const Sample* row = static_cast<const Sample*>(v.data) + static_cast<std::ptrdiff_t>(win->y0 + j) * v.rowSamples +
                        static_cast<std::ptrdiff_t>(win->x0) * kChannels;
    const std::size_t o = static_cast<std::size_t>(j) * win->w;
    for (int i = 0; i < win->w; ++i) {
      const float r = row[kChannels * i] * v.toEight, g = row[kChannels * i + 1] * v.toEight,
                  b = row[kChannels * i + 2] * v.toEight;
      if constexpr (kLuma) {
        win->y[o + i] = 0.299f * r + 0.587f * g + 0.114f * b;
        win->clipped[o + i] = clipFlags(std::min({r, g, b}), std::max({r, g, b}));
      } else {
        win->cb[o + i] = -0.168735892f * r - 0.331264108f * g + 0.5f * b;
        win->cr[o + i] = 0.5f * r - 0.418687589f * g - 0.081312411f * b;
      }
    }
  }
}

template <bool kLuma>
void loadColour(const PixelView& v, const Window* win) {
  if (v.wide) {
    return v.channels == 3 ? loadColour<std::uint16_t, 3, kLuma>(v, win) : loadColour<std::uint16_t, 4, kLuma>(v, win);
  }
  return v.channels == 3 ? loadColour<std::uint8_t, 3, kLuma>(v, win) : loadColour<std::uint8_t, 4, kLuma>(v, win);
}

// Loads a window's luma and its pixels' clipping flags.
void loadLuma(const PixelView& v, Window* win) {
  if (v.channels >= 3) return loadColour<true>(v, win);
  for (int j = 0; j < win->h; ++j) {
    for (int i = 0; i < win->w; ++i) {
      const std::size_t o = static_cast<std::size_t>(j) * win->w + i;
      const float g = sampleAt(v, win->x0 + i, win->y0 + j, 0);
      win->y[o] = g;
      win->clipped[o] = clipFlags(g, g);
    }
  }
}

// Windows on a regular lattice, origins on multiples of 16.
std::vector<Window> lattice(int width, int height) {
  const int w = std::min(kWindow, width), h = std::min(kWindow, height);
  int nx = std::max(1, width / w), ny = std::max(1, height / h);
  if (nx * ny > kMaxWindows) {
    const double f = std::sqrt(static_cast<double>(kMaxWindows) / (static_cast<double>(nx) * ny));
    nx = std::max(1, static_cast<int>(nx * f));
    ny = std::max(1, static_cast<int>(ny * f));
  }
  std::vector<Window> out;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      Window win;
      win.w = w;
      win.h = h;
      win.x0 = nx == 1 ? 0 : static_cast<int>(static_cast<long>(i) * (width - w) / (nx - 1)) / 16 * 16;
      win.y0 = ny == 1 ? 0 : static_cast<int>(static_cast<long>(j) * (height - h) / (ny - 1)) / 16 * 16;
      out.push_back(std::move(win));
    }
  }
  return out;
}

// Fills one T per window on all threads and gives them in window order, so that what is
// merged from them does not depend on the threads. An exception in a window is thrown
// here, after the loop.
template <typename T, typename Fill>
std::vector<T> perWindow(const std::vector<Window>& windows, const Fill& fill) {
  std::vector<T> out(windows.size());
  qv::FirstFailure failure;
#pragma omp parallel for schedule(dynamic)
  for (std::size_t i = 0; i < windows.size(); ++i) failure.run([&] { fill(windows[i], &out[i]); });
  failure.rethrow();
  return out;
}

// Phase sums of one axis: block-edge strength per phase of 8, and the chroma pair
// residuals per phase of 2.
struct AxisSums {
  double edge[8] = {};
  double edgeCount[8] = {};
  double smooth[2] = {};
  double pairCount[2] = {};
};

// The block edges' sums, and the chroma pairs' (summed apart: the colour is loaded only
// where it is read).
void addEdgeSums(const AxisSums& from, AxisSums* to) {
  for (int p = 0; p < 8; ++p) {
    to->edge[p] += from.edge[p];
    to->edgeCount[p] += from.edgeCount[p];
  }
}
void addPairSums(const AxisSums& from, AxisSums* to) {
  for (int p = 0; p < 2; ++p) {
    to->smooth[p] += from.smooth[p];
    to->pairCount[p] += from.pairCount[p];
  }
}

// sums[p] += value(i) and counts[p] += 1 for i in first .. end - 1, p the phase
// (origin + i) mod P, each phase's values added in the order of i, as one loop over i
// would add them; a sum per phase in a register, so the phases' additions overlap.
template <int P, typename Value>
void addByPhase(int first, int end, int origin, double* sums, double* counts, const Value& value) {
  static_assert((P & (P - 1)) == 0, "a power of two");
  double acc[P];
  long n[P] = {};
  for (int p = 0; p < P; ++p) acc[p] = sums[p];
  int i = first;
  for (; i < end && ((origin + i) & (P - 1)) != 0; ++i) {
    acc[(origin + i) & (P - 1)] += value(i);
    ++n[(origin + i) & (P - 1)];
  }
  long rounds = 0;
  for (; i + P <= end; i += P, ++rounds) {
#pragma GCC unroll 8
    for (int k = 0; k < P; ++k) acc[k] += value(i + k);
  }
  for (; i < end; ++i) {
    acc[(origin + i) & (P - 1)] += value(i);
    ++n[(origin + i) & (P - 1)];
  }
  // The counts are whole numbers, exact in a double: adding them at once is adding 1s.
  for (int p = 0; p < P; ++p) {
    sums[p] = acc[p];
    counts[p] += static_cast<double>(n[p] + rounds);
  }
}

// How far the step between samples i - 1 and i (`st` apart) stands out from the steps
// beside it.
double edgeAt(const float* p, std::ptrdiff_t st, int i) {
  const float a = p[(i - 2) * st], b = p[(i - 1) * st], c = p[i * st], d = p[(i + 1) * st];
  return static_cast<double>(std::fabs((c - b) - 0.5f * ((b - a) + (d - c))));
}

// Adds one line of luma samples (`n` of them, `stride` apart, the first at image
// position `origin` along the axis) to the block edges' sums.
void addLumaLine(const float* luma, int n, int stride, int origin, AxisSums* s) {
  const std::ptrdiff_t st = stride;
  addByPhase<8>(2, n - 1, origin, s->edge, s->edgeCount, [&](int i) { return edgeAt(luma, st, i); });
}

// Adds the same line of both colour differences to the chroma pairs' sums.
void addChromaLine(const float* cb, const float* cr, int n, int stride, int origin, AxisSums* s) {
  const std::ptrdiff_t st = stride;
  for (const float* p : {cb, cr}) {
    addByPhase<2>(1, n - 2, origin, s->smooth, s->pairCount, [&](int i) {
      const float before = p[i * st] - p[(i - 1) * st];
      const float within = p[(i + 1) * st] - p[i * st];
      const float after = p[(i + 2) * st] - p[(i + 1) * st];
      return static_cast<double>(std::fabs(within - 0.5f * (before + after)));
    });
  }
}

// The three strongest edge phases of an axis, strongest first.
std::array<int, 3> strongestPhases(const AxisSums& s) {
  std::array<int, 8> order = {0, 1, 2, 3, 4, 5, 6, 7};
  const auto mean = [&](int p) { return s.edgeCount[p] > 0 ? s.edge[p] / s.edgeCount[p] : 0.0; };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return mean(a) > mean(b); });
  return {order[0], order[1], order[2]};
}

// Whether an axis's block edges stand out on one phase: its strongest phase at least
// kClearGrid times the others' mean. Pictures never compressed stay within about 1.1;
// JPEG content up to quality 50 shows 1.7 and more.
constexpr double kClearGrid = 1.25;
bool clearGrid(const AxisSums& s) {
  const auto mean = [&](int p) { return s.edgeCount[p] > 0 ? s.edge[p] / s.edgeCount[p] : 0.0; };
  const int top = strongestPhases(s)[0];
  double others = 0;
  for (int p = 0; p < 8; ++p) others += p == top ? 0.0 : mean(p) / 7;
  return mean(top) > kClearGrid * others;
}

// Whether an axis shows chroma upsampled smoothly from half as many samples.
struct AxisSampling {
  bool known = false;  // the colour has detail enough to tell
  bool subsampled = false;
};

AxisSampling samplingOf(const AxisSums& s) {
  AxisSampling a;
  if (s.pairCount[0] < 1 || s.pairCount[1] < 1) return a;
  const double smooth[2] = {s.smooth[0] / s.pairCount[0], s.smooth[1] / s.pairCount[1]};
  const double high = std::max(smooth[0], smooth[1]);
  // Colour without detail tells nothing. The decoder's rounding leaves about 0.3 at the
  // pairs' own phase; photographs saved at 4:4:4 keep the two phases within 13 %.
  a.known = high >= 0.25;
  a.subsampled = a.known && std::min(smooth[0], smooth[1]) < 0.87 * high;
  return a;
}

// The colour's edge strength per phase of 16 along one axis.
struct ChromaEdges {
  double edge[16] = {};
  double count[16] = {};
};

// The colour's edges across and down the windows, summed window by window on all threads
// and then in window order.
std::array<ChromaEdges, 2> chromaEdges(const std::vector<Window>& windows) {
  const std::vector<std::array<ChromaEdges, 2>> each =
      perWindow<std::array<ChromaEdges, 2>>(windows, [](const Window& w, std::array<ChromaEdges, 2>* e) {
        for (const float* p : {w.cb.data(), w.cr.data()}) {
          for (int y = 0; y < w.h; ++y) {
            const float* line = p + static_cast<std::ptrdiff_t>(y) * w.w;
            addByPhase<16>(2, w.w - 1, w.x0, (*e)[0].edge, (*e)[0].count, [&](int i) { return edgeAt(line, 1, i); });
          }
          for (int x = 0; x < w.w; ++x) {
            addByPhase<16>(2, w.h - 1, w.y0, (*e)[1].edge, (*e)[1].count, [&](int i) { return edgeAt(p + x, w.w, i); });
          }
        }
      });
  std::array<ChromaEdges, 2> sum;
  for (const std::array<ChromaEdges, 2>& e : each) {
    for (int axis = 0; axis < 2; ++axis) {
      for (int p = 0; p < 16; ++p) {
        sum[axis].edge[p] += e[axis].edge[p];
        sum[axis].count[p] += e[axis].count[p];
      }
    }
  }
  return sum;
}

// Whether an axis's colour shows block edges every 8 samples from the grid's phase
// `grid`, not only every 16 (the MCU edges of subsampled colour): colour saved at full
// resolution. A later save blurs those edges, even one that subsamples the colour, but
// keeps their phases. Measured is how far the weaker of the two phases stands out above
// the phases between edges, against the stronger: on 13 photographs saved at qualities
// 10 to 90, at least 0.67 on both axes for colour saved at full resolution (as PNG, or
// re-saved so); for colour saved at 4:2:0, whichever way it was handed on, at most 0.47
// down (across, one reached 0.62); and of 200 web photographs saved at 4:2:0, as PNG and
// re-saved at 95 both ways, none is read as 4:4:4 or 4:2:2 by them. A re-save that
// subsampled full-resolution colour keeps it above the threshold only where the first
// save's colour edges were strong.
constexpr double kFullChromaEdges = 0.6;
bool fullChromaEdges(const ChromaEdges& e, int grid) {
  const auto mean = [&](int p) {
    p &= 15;
    return e.count[p] > 0 ? e.edge[p] / e.count[p] : 0.0;
  };
  double between = 0;
  int n = 0;
  for (int p = 0; p < 16; ++p) {
    const int d = (p - grid) & 7;  // the phases next to an edge take part of its step
    if (d >= 2 && d <= 6) {
      between += mean(p);
      ++n;
    }
  }
  between /= n;
  const double a = mean(grid) - between, b = mean(grid + 8) - between;
  return std::min(a, b) > 0.1 * between && std::min(a, b) >= kFullChromaEdges * std::max(a, b);
}

// The DCT of the blocks of a plane (row length `w`, samples less `level`) that start at
// (ox + 8i, oy + 8j) and fit in w x h; `skip` says whether a block is to be left out.
template <typename Visit, typename Skip>
void forBlocks(const float* plane, float level, int w, int h, int ox, int oy, Skip skip, Visit visit) {
  float f[64], F[64];
  for (int by = oy; by + 8 <= h; by += 8) {
    for (int bx = ox; bx + 8 <= w; bx += 8) {
      if (skip(bx, by)) continue;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) f[y * 8 + x] = plane[static_cast<std::ptrdiff_t>(by + y) * w + bx + x] - level;
      forwardDct(f, F);
      visit(F);
    }
  }
}

// Means of XS x YS samples of `full` (rows of w) from (px, py) on into m (sw x sh), each
// summed from zero in the order of its rows and columns; with the sizes fixed, the loop
// along a row vectorises.
template <int XS, int YS>
void boxMeans(const float* full, int w, int px, int py, int sw, int sh, float* m) {
  for (int y = 0; y < sh; ++y) {
    const float* rows = full + static_cast<std::ptrdiff_t>(py + y * YS) * w + px;
    float* out = m + static_cast<std::ptrdiff_t>(y) * sw;
    for (int x = 0; x < sw; ++x) {
      float sum = 0;
      for (int j = 0; j < YS; ++j)
        for (int i = 0; i < XS; ++i) sum += rows[static_cast<std::ptrdiff_t>(j) * w + x * XS + i];
      out[x] = sum / static_cast<float>(XS * YS);
    }
  }
}

// Colour (level-shifted, as the window's) at the file's sampling: means of xs x ys pixels
// (each 1 or 2) from (px, py) on, then, for smooth upsampling, the decoder's
// interpolation undone.
std::vector<float> shrunk(std::span<const float> full, int w, int h, int px, int py, int xs, int ys, bool undo, int* sw,
                          int* sh) {
  *sw = (w - px) / xs;
  *sh = (h - py) / ys;
  std::vector<float> m(static_cast<std::size_t>(std::max(*sw, 0)) * std::max(*sh, 0));
  if (m.empty()) return m;
  const auto means = xs == 2 ? (ys == 2 ? boxMeans<2, 2> : boxMeans<2, 1>) : (ys == 2 ? boxMeans<1, 2> : boxMeans<1, 1>);
  means(full.data(), w, px, py, *sw, *sh, m.data());
  if (undo) undoSmoothUpsampling(m.data(), *sw, *sh, *sw, xs == 2, ys == 2);
  return m;
}

// Values of each coefficient, and how many blocks gave them. The DCs of flat blocks are
// kept apart: the decoder rounded their 64 samples alike, so such a DC is known only to
// within kFlatDcSlack of the multiple of the step it was given (a flat white a level
// below 255 shows DC 1008 where the step is 10 and its DC was 1010), where rounding moves
// the DC of other blocks by little.
struct CoefficientValues {
  std::vector<float> values[64];  // the clearly non-zero ones
  std::vector<float> flatDc;      // the clearly non-zero DCs of flat blocks
  long blocks = 0;
  void add(const float* F) {
    ++blocks;
    float ac = 0.f;
    for (int i = 1; i < 64; ++i) ac = std::max(ac, std::fabs(F[i]));
    const bool flat = ac < kFlatAc;
    if (std::fabs(F[0]) >= kClearlyNonZero) (flat ? flatDc : values[0]).push_back(F[0]);
    for (int i = 1; i < 64; ++i) {
      if (std::fabs(F[i]) >= kClearlyNonZero) values[i].push_back(F[i]);
    }
  }
};

// How well the values fit multiples of `step`. Values within a quarter step of zero say
// nothing (a later save may have moved zeros that far); of the others (`counted`),
// `share` lie within the tolerance of a non-zero multiple, at a root mean square distance
// of `rms`. A value between a quarter step and the first multiple is a misfit: it rules
// out the multiples of the true step.
struct Fit {
  double share = 0;
  int counted = 0;
  double rms = 0;
  int near = 0;        // the values within the tolerance
  double squares = 0;  // and the sum of their squared distances
};

// std::nearbyint in the default rounding mode (halves to even), inline: adding and taking
// away 1.5 * 2^23 leaves x rounded to an integer when |x| < 2^22.
inline float nearestEven(float x) {
  constexpr float kShift = 12582912.f;
  return std::fabs(x) < 4194304.f ? (x + kShift) - kShift : std::nearbyint(x);
}

// The fit of `counted` values of which `near` lie within the tolerance, at squared
// distances summing to `squares`.
Fit fitFrom(int counted, int near, double squares) {
  Fit f;
  f.counted = counted;
  f.near = near;
  f.squares = squares;
  f.share = counted ? static_cast<double>(near) / counted : 0.0;
  f.rms = near ? std::sqrt(squares / near) : 0.0;
  return f;
}

// Of the first `limit` values of v, each known only to within `slack`.
Fit fitOf(const std::vector<float>& v, std::size_t limit, int step, float slack = 0.f) {
  const float tolerance = std::max(0.75f, 0.1f * static_cast<float>(step));
  const float zero = std::max(tolerance, 0.25f * static_cast<float>(step));
  const float inv = 1.f / static_cast<float>(step);
  int near = 0, counted = 0;
  double squares = 0;
  for (std::size_t i = 0; i < std::min(limit, v.size()); ++i) {
    const float k = nearestEven(v[i] * inv);
    const float off = std::max(0.f, std::fabs(v[i] - k * static_cast<float>(step)) - slack);
    if (k == 0.f && off <= zero) continue;
    ++counted;
    if (k != 0.f && off <= tolerance) {
      ++near;
      squares += static_cast<double>(off) * off;
    }
  }
  return fitFrom(counted, near, squares);
}

// The fit of two sets of values together.
Fit fitOf(const Fit& a, const Fit& b) {
  return fitFrom(a.counted + b.counted, a.near + b.near, a.squares + b.squares);
}

// Values a step must be read from: uniform values fall within 0.1 of a step of 10 or more
// one time in five, so a dozen tell; smaller steps need more.
int minCounted(int step) { return step >= 10 ? 12 : 40; }
// The share of them that must be multiples. A later save at a higher quality moves values
// by up to half its own steps; for luma, a large step's tolerance keeps most of them.
// Colour keeps the stricter share: its samplings are told apart by which fits.
double minShare(int step, bool luma) { return luma && step >= 10 ? 0.75 : 0.85; }

// The step of one coefficient: the largest of which nearly all its clearly non-zero
// values are multiples, then the closest fitting within 20 % below it (values that are
// mostly one multiple fit a band of steps). 0 when none can be read; *fine is set when many
// values fit no step of 3 or more (the step was 1 or 2, or there was none).
int readStep(std::vector<float>& v, bool luma, bool* fine, std::vector<float>* flat = nullptr) {
  *fine = false;
  std::vector<float> none;
  std::vector<float>& loose = flat ? *flat : none;
  if (v.size() + loose.size() < static_cast<std::size_t>(minCounted(255))) return 0;
  // Keep a sample spread over the whole picture.
  for (std::vector<float>* values : {&v, &loose}) {
    if (values->size() > static_cast<std::size_t>(kMaxValues)) {
      const double stride = static_cast<double>(values->size()) / kMaxValues;
      for (int i = 0; i < kMaxValues; ++i)
        (*values)[static_cast<std::size_t>(i)] = (*values)[static_cast<std::size_t>(i * stride)];
      values->resize(kMaxValues);
    }
  }
  // Which steps fit is judged with flat blocks at one level counted once: many of them (a
  // white background) fit a band of large steps alike. Of the steps that fit, the closest
  // is chosen with each counted.
  std::vector<float> levels = loose;
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  const auto fitWith = [&](const std::vector<float>& flatValues, std::size_t limit, int q) {
    return fitOf(fitOf(v, limit, q), fitOf(flatValues, limit, q, kFlatDcSlack));
  };
  const auto fit = [&](std::size_t limit, int q) { return fitWith(levels, limit, q); };
  const auto fits = [&](const Fit& f, int q) { return f.counted >= minCounted(q) && f.share >= minShare(q, luma); };
  float largest = 0;
  for (float x : v) largest = std::max(largest, std::fabs(x));
  for (float x : loose) largest = std::max(largest, std::fabs(x));
  const int top = std::min(255, static_cast<int>(2.f * largest));
  int accepted = 0;
  for (int q = top; q >= 3 && !accepted; --q) {
    // A quick look at a few values rejects most steps.
    if (fit(64, q).share < 0.6) continue;
    if (fits(fit(v.size() + loose.size(), q), q)) accepted = q;
  }
  if (!accepted) {
    *fine = v.size() + loose.size() >= 200;
    return 0;
  }
  int best = accepted;
  double bestRms = fitWith(loose, v.size() + loose.size(), accepted).rms;
  for (int q = accepted - 1; q >= std::max(3, accepted * 4 / 5); --q) {
    if (!fits(fit(v.size() + loose.size(), q), q)) continue;
    const Fit f = fitWith(loose, v.size() + loose.size(), q);
    if (f.rms < bestRms) {
      best = q;
      bestRms = f.rms;
    }
  }
  return best;
}

// The share of nearly-zero AC coefficients among the blocks given to add(): high where
// the blocks are a JPEG's own, whose small coefficients were quantised to zero.
struct ZeroShare {
  long zero = 0;
  long all = 0;
  void add(const float* F) {
    for (int i = 1; i < 64; ++i) zero += std::fabs(F[i]) < 0.5f;
    all += 63;
  }
  void append(const ZeroShare& o) {
    zero += o.zero;
    all += o.all;
  }
  double share() const { return all ? static_cast<double>(zero) / all : 0.0; }
};

// The windows' values in window order, each coefficient's merged on a thread of its own:
// the same vectors as appending window after window.
CoefficientValues merged(const std::vector<CoefficientValues>& parts) {
  CoefficientValues all;
  for (const CoefficientValues& part : parts) all.blocks += part.blocks;
  qv::FirstFailure failure;
#pragma omp parallel for schedule(dynamic)
  for (int k = 0; k < 64; ++k) {
    failure.run([&] {
      std::size_t n = 0;
      for (const CoefficientValues& part : parts) n += part.values[k].size();
      std::vector<float>& into = all.values[k];
      into.reserve(n);
      for (const CoefficientValues& part : parts) into.insert(into.end(), part.values[k].begin(), part.values[k].end());
    });
  }
  for (const CoefficientValues& part : parts)
    all.flatDc.insert(all.flatDc.end(), part.flatDc.begin(), part.flatDc.end());
  failure.rethrow();
  return all;
}

// What the windows' blocks give, window by window on all threads, merged in window order.
template <typename T, typename Fill>
T gathered(const std::vector<Window>& windows, const Fill& fill) {
  if constexpr (std::is_same_v<T, CoefficientValues>) {
    return merged(perWindow<T>(windows, fill));
  } else {
    T all;
    for (const T& part : perWindow<T>(windows, fill)) all.append(part);
    return all;
  }
}

// The share of nearly-zero AC coefficients of the probe windows' luma blocks on a grid,
// each window's blocks as clippedBlock leaves them. A grid is weighed several times over
// as the reading goes on (at first with a few clipped pixels a block allowed, then with
// none, or with pixels near the ends counted too), so each block's nearly-zero count and
// clipped pixels are kept, per grid phase, from the first time they are worked out: the
// same shares, one DCT a block and phase.
class ProbeZeros {
 public:
  double share(const std::vector<Window>& probes, int gx, int gy) {
    std::vector<std::vector<Block>>& phase = phases_[static_cast<std::size_t>(8 * mod8(gy) + mod8(gx))];
    phase.resize(probes.size());
    return gathered<ZeroShare>(probes,
                               [&](const Window& w, ZeroShare* z) {
                                 const std::size_t i = static_cast<std::size_t>(&w - probes.data());
                                 addWindow(w, mod8(gx - w.x0), mod8(gy - w.y0), &phase[i], z);
                               })
        .share();
  }

 private:
  struct Block {
    std::int8_t zeros = -1;    // nearly-zero AC coefficients; -1 until the DCT is made
    bool counted = false;      // whether the clipped pixels are counted
    std::uint8_t clipped = 0;  // pixels with kClipped
    std::uint8_t near = 0;     // pixels with kClipped or kNearlyClipped
  };

  static int mod8(int v) { return (v % 8 + 8) % 8; }

  // The window's blocks from (ox, oy), in forBlocks' order.
  static void addWindow(const Window& w, int ox, int oy, std::vector<Block>* blocks, ZeroShare* z) {
    const int across = w.w >= ox + 8 ? (w.w - ox) / 8 : 0, down = w.h >= oy + 8 ? (w.h - oy) / 8 : 0;
    blocks->resize(static_cast<std::size_t>(across) * static_cast<std::size_t>(down));
    long zero = 0, all = 0;  // summed here, where *z could alias the blocks
    float f[64], F[64];
    for (int j = 0; j < down; ++j) {
      for (int i = 0; i < across; ++i) {
        Block& b = (*blocks)[static_cast<std::size_t>(j) * static_cast<std::size_t>(across) + static_cast<std::size_t>(i)];
        const int bx = ox + 8 * i, by = oy + 8 * j;
        if (!b.counted) {
          int clipped = 0, near = 0;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              const std::uint8_t c = w.clipped[static_cast<std::size_t>(by + y) * w.w + bx + x];
              clipped += (c & kClipped) != 0;
              near += (c & (kClipped | kNearlyClipped)) != 0;
            }
          b.clipped = static_cast<std::uint8_t>(clipped);
          b.near = static_cast<std::uint8_t>(near);
          b.counted = true;
        }
        const int n = w.clipBits == kClipped                     ? b.clipped
                      : w.clipBits == (kClipped | kNearlyClipped) ? b.near
                                                                  : -1;
        if (n < 0 ? clippedBlock(w, bx, by) : n > w.clipAllowance) continue;
        if (b.zeros < 0) {
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) f[y * 8 + x] = w.y[static_cast<std::size_t>(by + y) * w.w + bx + x] - 128.f;
          forwardDct(f, F);
          ZeroShare one;
          one.add(F);
          b.zeros = static_cast<std::int8_t>(one.zero);
        }
        zero += b.zeros;
        all += 63;
      }
    }
    z->zero += zero;
    z->all += all;
  }

  std::array<std::vector<std::vector<Block>>, 64> phases_;  // per phase, per probe window
};

// The quality whose standard table `t` fits the steps read best; a misfit counts at most
// as a third off, so that one odd step cannot pull the answer. *loss gets the mean misfit.
struct StepsRead {
  int steps[64] = {};
  bool fine[64] = {};
  int readable = 0;
};

double misfit(const StepsRead& r, int t, int q, double* weight) {
  constexpr double kCap = 0.09;
  double loss = 0;
  *weight = 0;
  for (int k = 0; k < 64; ++k) {
    const int T = standardStep(t, k, q);
    if (r.steps[k] > 0) {
      const double d = std::log(static_cast<double>(r.steps[k]) / T);
      loss += std::min(d * d, kCap);
      *weight += 1;
    } else if (r.fine[k] && T >= 3) {
      const double d = std::log(T / 2.0);
      loss += 0.5 * std::min(d * d, kCap);
      *weight += 0.5;
    }
  }
  return loss;
}

// How many of the steps read are the standard table's at quality q (within an eighth).
int agreeing(const StepsRead& r, int t, int q) {
  int n = 0;
  for (int k = 0; k < 64; ++k) {
    if (r.steps[k] <= 0) continue;
    const int T = standardStep(t, k, q);
    n += std::abs(r.steps[k] - T) <= std::max(1, T / 8);
  }
  return n;
}

// The confidence of steps read: the share of them that agree with the table, less where
// fewer than eight luma steps were read.
double confidenceOf(int agree, int readable, int lumaReadable) {
  return readable == 0 ? 0.0 : static_cast<double>(agree) / readable * std::min(1.0, lumaReadable / 8.0);
}

// Each coefficient's step on any thread: they are read independently.
StepsRead readSteps(CoefficientValues& values, bool luma) {
  StepsRead r;
#pragma omp parallel for schedule(dynamic)
  for (int k = 0; k < 64; ++k)
    r.steps[k] = readStep(values.values[k], luma, &r.fine[k], k == 0 ? &values.flatDc : nullptr);
  for (int k = 0; k < 64; ++k) r.readable += r.steps[k] > 0;
  return r;
}

// Colour at one sampling, with MCUs from (mcuX, mcuY) on.
struct ColourHypothesis {
  int xs = 1;
  int ys = 1;
  bool undo = false;  // the decoder's smooth upsampling is undone
  int mcuX = 0;
  int mcuY = 0;
};

// A window's colour at a sampling: means of xs x ys pixels from sample phase (sx0, sy0)
// on, with the decoder's smooth upsampling undone where the hypothesis says so. It does
// not depend on where the MCUs start beyond that phase, so one serves every placement.
struct ShrunkColour {
  std::vector<float> cb, cr;
  int w = 0, h = 0, sx0 = -1, sy0 = -1;
};

// The sample phase of a hypothesis's MCUs in a window.
void samplePhase(const Window& w, const ColourHypothesis& c, int* sx0, int* sy0) {
  *sx0 = ((c.mcuX - w.x0) % 16 + 16) % 16 % c.xs;
  *sy0 = ((c.mcuY - w.y0) % 16 + 16) % 16 % c.ys;
}

ShrunkColour shrinkColour(const Window& w, const ColourHypothesis& c) {
  ShrunkColour s;
  samplePhase(w, c, &s.sx0, &s.sy0);
  s.cb = shrunk(w.cb, w.w, w.h, s.sx0, s.sy0, c.xs, c.ys, c.undo, &s.w, &s.h);
  s.cr = shrunk(w.cr, w.w, w.h, s.sx0, s.sy0, c.xs, c.ys, c.undo, &s.w, &s.h);
  return s;
}

// Gives the colour blocks of one window under a hypothesis to `into` (a ZeroShare or
// CoefficientValues). `shrunkColour` is the window's colour at the hypothesis's sampling
// when already worked out (it is worked out here when it is null or of another phase).
template <typename T>
void addColourBlocks(const Window& w, const ColourHypothesis& c, const ShrunkColour* shrunkColour, T* into) {
  const auto visit = [&](const float* F) { into->add(F); };
  if (c.xs * c.ys == 1) {
    const int ox = ((c.mcuX - w.x0) % 8 + 8) % 8, oy = ((c.mcuY - w.y0) % 8 + 8) % 8;
    for (const std::span<float>* p : {&w.cb, &w.cr}) {
      forBlocks(
          p->data(), 0.f, w.w, w.h, ox, oy, [&](int bx, int by) { return clippedBlock(w, bx, by); }, visit);
    }
    return;
  }
  int sx0 = 0, sy0 = 0;
  samplePhase(w, c, &sx0, &sy0);
  ShrunkColour own;
  if (!shrunkColour || shrunkColour->sx0 != sx0 || shrunkColour->sy0 != sy0) {
    own = shrinkColour(w, c);
    shrunkColour = &own;
  }
  const ShrunkColour& s = *shrunkColour;
  if (s.w < 8 || s.h < 8) return;
  const int px = ((c.mcuX - w.x0) % 16 + 16) % 16, py = ((c.mcuY - w.y0) % 16 + 16) % 16;
  const int ox = ((px - sx0) / c.xs) % 8, oy = ((py - sy0) / c.ys) % 8;
  const auto never = [](int, int) { return false; };
  forBlocks(s.cb.data(), 0.f, s.w, s.h, ox, oy, never, visit);
  forBlocks(s.cr.data(), 0.f, s.w, s.h, ox, oy, never, visit);
}

// The colour blocks of the windows under a hypothesis, gathered in window order; shrunk[i]
// is window i's colour at the hypothesis's sampling, or shrunk is empty.
template <typename T>
T colourBlocks(const std::vector<Window>& windows, const std::vector<const ShrunkColour*>& shrunk,
               const ColourHypothesis& c) {
  return gathered<T>(windows, [&](const Window& w, T* into) {
    const std::size_t i = static_cast<std::size_t>(&w - windows.data());
    addColourBlocks(w, c, shrunk.empty() ? nullptr : shrunk[i], into);
  });
}

// The AC coefficients' distances from the centres of their luma cells at each of
// `qualities` (in steps), summed over the luma blocks on the grid at (gridX, gridY) with
// at most `allowance` clipped pixels, and how many coefficients outside the zero cells
// were summed; the DC, which the decoder's rounding moves the most, is left out. Summed
// window by window on all threads and then in window order.
struct CentreDistances {
  std::vector<double> sum;
  std::vector<std::int64_t> count;
  std::vector<std::int64_t> near;  // of them, within kNearCentre of a step of the centre
  double off(std::size_t i) const { return sum[i] / static_cast<double>(count[i]); }
  double nearShare(std::size_t i) const { return static_cast<double>(near[i]) / static_cast<double>(count[i]); }
};

// Adds coefficient value v, over each of n qualities' steps st, to their distances from
// the centres of the cells outside the zero cells (sum, count and those within
// kNearCentre), in the order the values come for each quality; one quality after another
// would add the same. A value in a zero cell adds 0.0, which leaves a sum of distances as
// it was. The quotients are rounded to the nearest integer, halves to even, as
// std::nearbyint does, by adding and taking off 1.5 x 2^23: exact while |v / st| < 2^22,
// which 8-bit levels' coefficients (at most 2048) over steps of at least 1 are.
[[gnu::target_clones("avx2", "default")]] void addCentreDistances(float v, const float* __restrict st, std::size_t n,
                                                                  double* __restrict sum, std::int64_t* __restrict count,
                                                                  std::int64_t* __restrict near) {
  constexpr float kRounder = 0x1.8p23f;
  for (std::size_t i = 0; i < n; ++i) {
    const float q = v / st[i], c = (q + kRounder) - kRounder;
    const float off = std::fabs(q - c);
    const bool outside = c != 0.f;
    sum[i] += outside ? static_cast<double>(off) : 0.0;
    count[i] += outside;
    near[i] += outside && off < kNearCentre;
  }
}

CentreDistances centreDistances(const std::vector<Window>& windows, int gridX, int gridY,
                                const std::vector<int>& qualities, int allowance, int blocksPerWindow = 0) {
  const std::size_t n = qualities.size();
  // Each coefficient's steps, quality after quality.
  std::vector<float> steps(64 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 64; ++k) {
      steps[static_cast<std::size_t>(k) * n + i] = static_cast<float>(standardStep(0, k, qualities[i]));
    }
  }
  const auto fill = [&](const Window& w, CentreDistances* d) {
    d->sum.assign(n, 0.0);
    d->count.assign(n, 0);
    d->near.assign(n, 0);
    const int ox = ((gridX - w.x0) % 8 + 8) % 8, oy = ((gridY - w.y0) % 8 + 8) % 8;
    int taken = 0;
    const auto clipped = [&](int bx, int by) {
      if (blocksPerWindow > 0 && taken == blocksPerWindow) return true;
      int clippedPixels = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          clippedPixels += (w.clipped[static_cast<std::size_t>(by + y) * w.w + bx + x] & kClipped) != 0;
      if (clippedPixels > allowance) return true;
      ++taken;
      return false;
    };
    forBlocks(w.y.data(), 128.f, w.w, w.h, ox, oy, clipped, [&](const float* F) {
      for (int k = 1; k < 64; ++k) {
        addCentreDistances(F[k], steps.data() + static_cast<std::size_t>(k) * n, n, d->sum.data(), d->count.data(),
                           d->near.data());
      }
    });
  };
  CentreDistances all{std::vector<double>(n), std::vector<std::int64_t>(n), std::vector<std::int64_t>(n)};
  for (const CentreDistances& d : perWindow<CentreDistances>(windows, fill)) {
    for (std::size_t i = 0; i < n; ++i) {
      all.sum[i] += d.sum[i];
      all.count[i] += d.count[i];
      all.near[i] += d.near[i];
    }
  }
  return all;
}

// Where many blocks hold a few clipped pixels (bright pictures), the steps read a little
// small and the quality a point or two high. The AC coefficients of the blocks without a
// clipped pixel lie at the centres of the cells of the table that made them (within the
// decode's rounding) and spread across those of a table a point off. Of the history's
// quality and those up to kCentredSpan either side, the one whose luma cells the
// coefficients lie nearest the centres of by a tenth or more; the history's own where
// none does, or where too few coefficients tell.
int centredQuality(const std::vector<Window>& windows, const JpegHistory& found) {
  if (found.quality >= kCentredBelow) return found.quality;
  std::vector<int> qualities = {found.quality};
  for (int d = 1; d <= kCentredSpan; ++d) {
    if (found.quality - d >= 1) qualities.push_back(found.quality - d);
    if (found.quality + d < kCentredBelow) qualities.push_back(found.quality + d);
  }
  const CentreDistances all = centreDistances(windows, found.gridX, found.gridY, qualities, 0);
  if (all.count[0] < kCentredCoefficients) return found.quality;
  std::size_t best = 0;
  for (std::size_t i = 1; i < qualities.size(); ++i) {
    if (all.count[i] >= kCentredCoefficients && all.off(i) < kCentredBy * all.off(best)) best = i;
  }
  return qualities[best];
}

// How far the colour's AC coefficients lie from the centres of the chroma cells at
// `quality` on average, in steps, and how many lie outside the zero cells.
std::pair<double, std::int64_t> chromaOffCentres(const CoefficientValues& values, int quality) {
  double sum = 0;
  std::int64_t count = 0, near = 0;
  for (int k = 1; k < 64; ++k) {
    const float step = static_cast<float>(standardStep(1, k, quality));
    for (float v : values.values[k]) addCentreDistances(v, &step, 1, &sum, &count, &near);
  }
  return {count ? sum / static_cast<double>(count) : 1.0, count};
}

// A quality read from the cells' centres alone, with its grid.
struct CentresRead {
  bool found = false;
  int quality = 0;
  std::pair<int, int> grid{0, 0};
  double confidence = 0.0;
};

// Pictures so clipped (saturated colours, blown highlights, small pictures on white)
// that too few blocks are left for any one coefficient's step to be read: the luma cells
// of a whole table are weighed at once. On each of the grids the block edges suggest,
// the AC coefficients of the blocks with no clipped pixel (then with up to
// kCentresAllowance) are set against the cells of every quality below kCentresBelow.
// Those of a JPEG's blocks lie within about a twentieth of a step of its table's centres,
// where other tables, or values never quantised, leave them a quarter of a step off on
// average. The quality nearest is taken where it lies within kCentresFit and below
// kCentresDip times the qualities' median; the confidence is how far below it. Above
// kCentresBelow the cells restrict little, and the colour's sampling, which so few blocks
// tell poorly, would decide more than they.
CentresRead qualityFromCentres(const std::vector<Window>& probes, const std::vector<std::pair<int, int>>& grids) {
  std::vector<int> qualities;
  for (int q = 1; q < kCentresBelow; ++q) qualities.push_back(q);
  const int blocksPerWindow =
      static_cast<int>((kCentresBlocks + probes.size() - 1) / std::max<std::size_t>(1, probes.size()));
  CentresRead read;
  for (int allowance : {0, kCentresAllowance}) {
    double nearest = 0.0, median = 0.0;
    for (const auto& [gx, gy] : grids) {
      const CentreDistances d = centreDistances(probes, gx, gy, qualities, allowance, blocksPerWindow);
      std::vector<double> offs;
      std::size_t best = qualities.size();
      for (std::size_t i = 0; i < qualities.size(); ++i) {
        if (d.count[i] < kCentresCoefficients) continue;
        offs.push_back(d.off(i));
        if (best == qualities.size() || d.off(i) < d.off(best)) best = i;
      }
      if (best == qualities.size() || (read.found && d.off(best) >= nearest)) continue;
      std::nth_element(offs.begin(), offs.begin() + static_cast<std::ptrdiff_t>(offs.size() / 2), offs.end());
      read.found = true;
      read.quality = qualities[best];
      read.grid = {gx, gy};
      nearest = d.off(best);
      median = offs[offs.size() / 2];
    }
    if (read.found && nearest <= kCentresFit && nearest <= kCentresDip * median) {
      read.confidence = 1.0 - nearest / median;
      return read;
    }
    read = CentresRead{};
  }
  // Blocks with more clipped pixels: those the clipping moved lie anywhere in their cells,
  // and move the mean; the share lying near the centres still stands out where it is
  // kCentresNearSpreads spreads above the share of values never quantised (kNearCentre
  // each side of it, twice that). Every quality below kCentredBelow is weighed, so that a
  // higher one's cells cannot pass for those of a lower quality whose steps are about
  // twice as large; one at kCentresBelow or above is not taken. Clipping takes from the
  // coefficients' size, so that the shares of the qualities a few above the one saved lie
  // as high as its own: of those within kCentresPlateau of the highest share on the grid,
  // the lowest quality is taken.
  std::vector<int> all = qualities;
  for (int q = kCentresBelow; q < kCentredBelow; ++q) all.push_back(q);
  const double chance = 2 * kNearCentre;
  double bestZ = 0.0;
  for (const auto& [gx, gy] : grids) {
    const CentreDistances d = centreDistances(probes, gx, gy, all, kCentresMoreClipped, blocksPerWindow);
    std::size_t top = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (d.count[i] >= kCentresCoefficients && (top == all.size() || d.nearShare(i) > d.nearShare(top))) top = i;
    }
    if (top == all.size()) continue;
    std::size_t lowest = top;
    for (std::size_t i = 0; i < top; ++i) {
      if (d.count[i] >= kCentresCoefficients && d.nearShare(i) >= kCentresPlateau * d.nearShare(top)) {
        lowest = i;
        break;
      }
    }
    const double share = d.nearShare(lowest);
    const double z = (share - chance) / std::sqrt(chance * (1 - chance) / static_cast<double>(d.count[lowest]));
    if (z > bestZ) {
      bestZ = z;
      read.quality = all[lowest];
      read.grid = {gx, gy};
      read.confidence = (share - chance) / (1 - chance);
    }
  }
  read.found = bestZ >= kCentresNearSpreads && read.quality < kCentresBelow;
  if (!read.found) read = CentresRead{};
  return read;
}

}  // namespace

JpegHistory readJpegHistory(const PixelView& image, const std::function<bool(const JpegHistory&)>& colourIf) {
  JpegHistory h;
  const bool colour = image.channels >= 3;
  h.sampling = colour ? "none" : "grey";
  if (!image.data || image.width < 16 || image.height < 16) return h;

  std::vector<Window> windows = lattice(image.width, image.height);
  // One block for every window's luma, one for their clipping flags and, where the colour
  // is read, one for its differences: a few huge pages rather than thousands of small
  // ones, each written once.
  std::size_t samples = 0;
  for (const Window& w : windows) samples += static_cast<std::size_t>(w.w) * w.h;
  LargeVector<float> levels(samples);
  LargeVector<std::uint8_t> clippedFlags(samples);
  LargeVector<float> colourLevels;
  std::size_t at = 0;
  for (Window& w : windows) {
    const std::size_t n = static_cast<std::size_t>(w.w) * w.h;
    w.y = std::span<float>(levels.data() + at, n);
    w.clipped = std::span<std::uint8_t>(clippedFlags.data() + at, n);
    at += n;
  }
  qv::FirstFailure failure;
#pragma omp parallel for schedule(dynamic)
  for (std::size_t i = 0; i < windows.size(); ++i) failure.run([&] { loadLuma(image, &windows[i]); });
  failure.rethrow();
  // The block edges across and down, summed window by window on all threads and then in
  // window order.
  AxisSums across, down;
  const std::vector<std::array<AxisSums, 2>> each =
      perWindow<std::array<AxisSums, 2>>(windows, [&](const Window& w, std::array<AxisSums, 2>* e) {
        for (int y = 0; y < w.h; ++y) addLumaLine(&w.y[static_cast<std::size_t>(y) * w.w], w.w, 1, w.x0, &(*e)[0]);
        for (int x = 0; x < w.w; ++x) addLumaLine(&w.y[x], w.h, w.w, w.y0, &(*e)[1]);
      });
  for (const std::array<AxisSums, 2>& e : each) {
    addEdgeSums(e[0], &across);
    addEdgeSums(e[1], &down);
  }
  // Blocks with clipped pixels (those with any of `bits`) are left out, unless so much of
  // the picture is clipped (white backgrounds, blown highlights) that little would be
  // left: a few clipped pixels (up to `allowance` a block) move large steps' multiples by
  // little.
  std::vector<Window> probes;
  const std::size_t every = std::max<std::size_t>(1, windows.size() / kProbeWindows);
  // Whether more than `percent` of the pixels have any of `bits`.
  const auto clippedOver = [&](std::uint8_t bits, std::size_t percent) {
    std::size_t clipped = 0, pixels = 0;
    for (const Window& w : windows) {
      for (std::uint8_t c : w.clipped) clipped += (c & bits) != 0;
      pixels += w.clipped.size();
    }
    return 100 * clipped > percent * pixels;
  };
  // The grid is judged on the probe windows, copies of every `every`th window as it
  // stands.
  const auto takeProbes = [&] {
    probes.clear();
    for (std::size_t i = 0; i < windows.size(); i += every) probes.push_back(windows[i]);
  };
  const auto flagClipped = [&](std::uint8_t bits, int allowance = kClippedAllowance) {
    const bool allowed = clippedOver(bits, 10);
    for (Window& w : windows) {
      w.clipBits = bits;
      w.clipAllowance = allowed ? allowance : 0;
    }
    takeProbes();
  };
  // The colour differences, loaded where the colour is first read (a JPEG file's tables
  // may leave it unread), and the chroma pairs' sums across and down added, as the edges'
  // were.
  const auto loadColourOnce = [&] {
    if (!colourLevels.empty()) return;
    colourLevels.resize(2 * samples);
    std::size_t from = 0;
    for (Window& w : windows) {
      const std::size_t n = static_cast<std::size_t>(w.w) * w.h;
      w.cb = std::span<float>(colourLevels.data() + from, n);
      w.cr = std::span<float>(colourLevels.data() + samples + from, n);
      from += n;
    }
    takeProbes();
    const std::vector<std::array<AxisSums, 2>> pairs =
        perWindow<std::array<AxisSums, 2>>(windows, [&](const Window& w, std::array<AxisSums, 2>* e) {
          loadColour<false>(image, &w);
          for (int y = 0; y < w.h; ++y) {
            const std::size_t o = static_cast<std::size_t>(y) * w.w;
            addChromaLine(&w.cb[o], &w.cr[o], w.w, 1, w.x0, &(*e)[0]);
          }
          for (int x = 0; x < w.w; ++x) addChromaLine(&w.cb[x], &w.cr[x], w.h, w.w, w.y0, &(*e)[1]);
        });
    for (const std::array<AxisSums, 2>& e : pairs) {
      addPairSums(e[0], &across);
      addPairSums(e[1], &down);
    }
  };
  flagClipped(kClipped);
  h.mostlyClipped = clippedOver(kClipped | kNearlyClipped, 50);
  h.colourClipped = clippedOver(kColourClipped, 5);
  // Whether at least one pixel in a hundred lies within kMovedClipLevels of the ends but
  // is not clipped.
  const auto manyNearlyClipped = [&] {
    std::size_t near = 0, pixels = 0;
    for (const Window& w : windows) {
      for (std::uint8_t c : w.clipped) near += (c & (kClipped | kNearlyClipped)) == kNearlyClipped;
      pixels += w.clipped.size();
    }
    return 100 * near >= pixels;
  };

  ProbeZeros probeZeros;
  const auto bestGrid = [&](const auto& xs, const auto& ys) {
    double best = -1;
    std::pair<int, int> grid{0, 0};
    for (int gx : xs)
      for (int gy : ys) {
        const double z = probeZeros.share(probes, gx, gy);
        if (z > best) {
          best = z;
          grid = {gx, gy};
        }
      }
    return grid;
  };
  const auto bestQuality = [](const StepsRead* tables[2]) {
    double bestLoss = 0;
    int q0 = 100;
    for (int q = 1; q <= 100; ++q) {
      double loss = 0, weight = 0;
      for (int t = 0; t < 2; ++t) {
        if (!tables[t]) continue;
        double wt = 0;
        const double l = misfit(*tables[t], t, q, &wt);
        const double share = t == 0 ? 1.0 : 0.5;
        loss += share * l;
        weight += share * wt;
      }
      loss = weight > 0 ? loss / weight : 1.0;
      if (q == 1 || loss <= bestLoss) {
        bestLoss = loss;
        q0 = q;
      }
    }
    return q0;
  };
  // The luma's steps on a grid; whether they are those of a standard table.
  const auto lumaSteps = [&](std::pair<int, int> g) {
    CoefficientValues values = gathered<CoefficientValues>(windows, [&](const Window& w, CoefficientValues* v) {
      const int ox = ((g.first - w.x0) % 8 + 8) % 8, oy = ((g.second - w.y0) % 8 + 8) % 8;
      forBlocks(
          w.y.data(), 128.f, w.w, w.h, ox, oy, [&](int bx, int by) { return clippedBlock(w, bx, by); },
          [&](const float* F) { v->add(F); });
    });
    return readSteps(values, true);
  };
  const auto tableSteps = [&](const StepsRead& r) {
    const StepsRead* only[2] = {&r, nullptr};
    return r.readable >= 3 && 2 * agreeing(r, 0, bestQuality(only)) >= r.readable;
  };
  // The grid (the strongest edge phases first) and the luma's steps on it; whether they
  // are a standard table's.
  const auto readGrid = [&](std::pair<int, int>* grid, StepsRead* luma) {
    *grid = bestGrid(strongestPhases(across), strongestPhases(down));
    *luma = lumaSteps(*grid);
    if (tableSteps(*luma)) return true;
    // At high qualities the block edges are too faint to pick the grid's phases; the share
    // of nearly-zero coefficients still tells the grid among all 64.
    constexpr std::array<int, 8> kAll = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::pair<int, int> other = bestGrid(kAll, kAll);
    if (other == *grid) return false;
    StepsRead read = lumaSteps(other);
    if (!tableSteps(read)) return false;
    *grid = other;
    *luma = read;
    return true;
  };
  // Clipped areas saved again at a high quality are clipped no longer, but a few levels
  // off: the grid read again with the pixels within kMovedClipLevels of the ends left out
  // too. Where that reads nothing, the clipped pixels alone are left out again.
  const auto readGridWithoutNearlyClipped = [&](std::pair<int, int>* grid, StepsRead* luma) {
    flagClipped(kClipped | kNearlyClipped);
    if (readGrid(grid, luma)) return true;
    flagClipped(kClipped);
    return false;
  };
  std::pair<int, int> grid;
  StepsRead luma;
  bool fits = readGrid(&grid, &luma);
  // The grid read again by `reader` (as readGrid), kept where it fits.
  const auto readAgain = [&](const auto& reader) {
    std::pair<int, int> again;
    StepsRead read;
    if (!reader(&again, &read)) return false;
    grid = again;
    luma = read;
    fits = true;
    return true;
  };
  // Where the block edges are plain, the grid is read again that way.
  if (!fits && clearGrid(across) && clearGrid(down)) h.clippingMoved = readAgain(readGridWithoutNearlyClipped);
  // The reading of a picture mostly clipped, and what stands without it.
  bool mostlyClippedRead = false;
  const std::pair<int, int> unreadGrid = grid;
  const StepsRead unreadLuma = luma;
  if (!fits && clippedOver(kClipped, 50)) {
    // Where most of the picture is clipped (saturated colours on white, say), few blocks
    // have so few clipped pixels: the grid is read again with blocks up to half clipped.
    // Only then, since their clipping puts the steps read a point or two high.
    flagClipped(kClipped, kMostlyClippedAllowance);
    mostlyClippedRead = readAgain(readGrid);
    if (!mostlyClippedRead) flagClipped(kClipped);
  }
  // No grid found: the picture shows no sign of JPEG compression.
  const auto unread = [&h](std::pair<int, int> g, const StepsRead& l) {
    h.gridX = g.first;
    h.gridY = g.second;
    h.confidence = l.readable == 0 ? 1.0 : 0.5;
    for (int k = 0; k < 64; ++k) h.steps[0][k] = l.steps[k];
    h.readable = l.readable;
    return h;
  };
  h.gridX = grid.first;
  h.gridY = grid.second;
  // How well luma steps fit the standard table of the quality they give.
  const auto lumaFit = [&](const StepsRead& steps) {
    const StepsRead* only[2] = {&steps, nullptr};
    return confidenceOf(agreeing(steps, 0, bestQuality(only)), steps.readable, steps.readable);
  };
  // The history on a grid, from its luma steps: quality, colour, confidence.
  std::optional<std::array<ChromaEdges, 2>> edges;  // summed where first needed
  // With colourFromCentres (pixels whose colour has too few blocks for its steps: a
  // quality read from the cells' centres, or a picture mostly clipped), the sampling whose
  // colour lies clearly nearest the centres of the chroma cells at the quality is taken.
  const auto onGrid = [&](JpegHistory found, const std::pair<int, int>& onto, const StepsRead& lumaRead,
                          bool colourFromCentres = false) {
    found.gridX = onto.first;
    found.gridY = onto.second;
    const StepsRead* lumaOnly[2] = {&lumaRead, nullptr};
    int quality = bestQuality(lumaOnly);
    bool readColour = colour;
    if (colour && colourIf) {
      JpegHistory fromLuma = found;
      fromLuma.compressed = true;
      fromLuma.quality = quality;
      for (int k = 0; k < 64; ++k) fromLuma.steps[0][k] = lumaRead.steps[k];
      readColour = colourIf(fromLuma);
    }

    // Chroma: each sampling the decoder may have upsampled from, with its MCU origin
    // (judged by nearly-zero coefficients on the probe windows); the one whose steps
    // agree best with the standard chroma table at the luma's quality wins. The chroma
    // pairs' own evidence, where the colour has detail enough, counts a little more than
    // one agreeing step, and 4:2:0, the usual sampling, breaks ties. Where the colour's
    // block edges come every 8 samples on both axes (4:4:4), or every 8 down but only
    // every 16 across (4:2:2), that sampling counts as half a step more.
    StepsRead chroma;
    ColourHypothesis chosen;
    chosen.mcuX = found.gridX;
    chosen.mcuY = found.gridY;
    if (readColour) {
      loadColourOnce();
      const AxisSampling pairX = samplingOf(across), pairY = samplingOf(down);
      int bestScore = -1;
      // The reads at 4:4:4 and 4:2:2, for the colour's edges to choose.
      struct Candidate {
        int score = -1;
        StepsRead read;
        ColourHypothesis placed;
      } full, half;
      // Per sampling read: how far its colour lies from the chroma cells' centres.
      struct Centred {
        double off = 1.0;
        std::int64_t count = 0;
        StepsRead read;
        ColourHypothesis placed;
      };
      std::vector<Centred> centredReads;
      const ColourHypothesis kinds[] = {
          {1, 1, false, 0, 0}, {2, 2, true, 0, 0}, {2, 2, false, 0, 0}, {2, 1, true, 0, 0}};
      for (ColourHypothesis c : kinds) {
        // Each window's colour at this sampling, worked out once for every placement of
        // the MCUs (they share the sample phase: window origins are multiples of 16).
        std::vector<ShrunkColour> shrunk;
        std::vector<const ShrunkColour*> ofWindows, ofProbes;
        if (c.xs * c.ys > 1) {
          ColourHypothesis phase = c;
          phase.mcuX = found.gridX;
          phase.mcuY = found.gridY;
          shrunk =
              perWindow<ShrunkColour>(windows, [&](const Window& w, ShrunkColour* s) { *s = shrinkColour(w, phase); });
          for (const ShrunkColour& s : shrunk) ofWindows.push_back(&s);
          for (std::size_t i = 0; i < windows.size(); i += every) ofProbes.push_back(&shrunk[i]);
        }
        double bestZero = -1;
        ColourHypothesis placed = c;
        for (int mx : {found.gridX, found.gridX + 8}) {
          for (int my : {found.gridY, found.gridY + 8}) {
            if ((c.xs == 1 && mx != found.gridX) || (c.ys == 1 && my != found.gridY)) continue;
            ColourHypothesis t = c;
            t.mcuX = mx;
            t.mcuY = my;
            const double z = colourBlocks<ZeroShare>(probes, ofProbes, t).share();
            if (z > bestZero) {
              bestZero = z;
              placed = t;
            }
          }
        }
        CoefficientValues values = colourBlocks<CoefficientValues>(windows, ofWindows, placed);
        const std::pair<double, std::int64_t> offCentres =
            colourFromCentres ? chromaOffCentres(values, quality) : std::pair<double, std::int64_t>{1.0, 0};
        StepsRead read = readSteps(values, false);
        if (c.xs == 2 && c.ys == 1) {
          // At 4:2:2 the two placements across can leave much the same share of zeros (a
          // low quality's colour is nearly all zeros either way, and a re-save's noise
          // then decides); the other is read too, and the one whose steps agree more kept.
          ColourHypothesis other = placed;
          other.mcuX = placed.mcuX == found.gridX ? found.gridX + 8 : found.gridX;
          CoefficientValues otherValues = colourBlocks<CoefficientValues>(windows, ofWindows, other);
          const StepsRead otherRead = readSteps(otherValues, false);
          if (agreeing(otherRead, 1, quality) > agreeing(read, 1, quality)) {
            read = otherRead;
            placed = other;
          }
        }
        const bool pairsAgree = image.pairsTell && pairX.known && pairY.known && (c.xs == 2) == pairX.subsampled &&
                                (c.ys == 2) == pairY.subsampled && (c.xs == 1 || c.undo);
        const int score = 4 * agreeing(read, 1, quality) + (pairsAgree ? 5 : 0) + (c.xs * c.ys == 4 ? 1 : 0);
        if (score > bestScore) {
          bestScore = score;
          chroma = read;
          chosen = placed;
        }
        if (c.xs * c.ys == 1) full = {score, read, placed};
        if (c.xs == 2 && c.ys == 1) half = {score, read, placed};
        if (colourFromCentres) centredReads.push_back({offCentres.first, offCentres.second, read, placed});
      }
      // The sampling the colour's edges tell counts as half a step more: it wins where it
      // is level with the best, or only the tie-break behind. (The edges are summed only
      // where they could decide.)
      const auto edgesCanDecide = [&](const Candidate& k) {
        return k.score + 2 > bestScore && (k.placed.xs != chosen.xs || k.placed.ys != chosen.ys);
      };
      if (edgesCanDecide(full) || edgesCanDecide(half)) {
        if (!edges) edges = chromaEdges(windows);
        const bool fullAcross = fullChromaEdges((*edges)[0], found.gridX);
        const Candidate& told = fullAcross ? full : half;
        if (fullChromaEdges((*edges)[1], found.gridY) && edgesCanDecide(told)) {
          chroma = told.read;
          chosen = told.placed;
        }
      }
      if (colourFromCentres) {
        // Nearest, on enough coefficients and near the centres itself, and clearly nearer
        // than any other sampling (the two upsamplings of one sampling may lie close).
        std::sort(centredReads.begin(), centredReads.end(),
                  [](const Centred& a, const Centred& b) { return a.off < b.off; });
        const Centred& best = centredReads.front();
        const auto other = std::find_if(centredReads.begin(), centredReads.end(), [&](const Centred& c) {
          return c.placed.xs != best.placed.xs || c.placed.ys != best.placed.ys;
        });
        const bool clear = best.count >= kCentresCoefficients && best.off <= kCentresColourFit &&
                           (other == centredReads.end() || best.off <= kCentresColourBy * other->off);
        if (clear) {
          chroma = best.read;
          chosen = best.placed;
        }
      }
      const StepsRead* both[2] = {&lumaRead, &chroma};
      quality = bestQuality(both);
    }
    found.mcuX = chosen.mcuX;
    found.mcuY = chosen.mcuY;
    found.smoothUpsampling = chosen.xs * chosen.ys == 1 || chosen.undo;
    for (int k = 0; k < 64; ++k) {
      found.steps[0][k] = lumaRead.steps[k];
      found.steps[1][k] = chroma.steps[k];
    }
    found.readable = lumaRead.readable + chroma.readable;
    const int agree = agreeing(lumaRead, 0, quality) + agreeing(chroma, 1, quality);
    found.compressed = true;
    found.quality = quality;
    found.confidence = confidenceOf(agree, found.readable, lumaRead.readable);
    if (readColour) {
      const int xs = chosen.xs, ys = chosen.ys;
      found.samplingCode = xs == 2 && ys == 2 ? 2 : xs == 2 ? 1 : 0;
      found.sampling = xs == 2 && ys == 2 ? "4:2:0" : xs == 2 ? "4:2:2" : "4:4:4";
    }
    return found;
  };
  // Where many blocks hold a few clipped pixels, the quality the steps give is checked
  // against the cells' centres (centredQuality), and the confidence is that of the
  // quality taken.
  const auto centred = [&](JpegHistory found) {
    if (!image.centredQuality || !found.compressed) return found;
    const int quality = centredQuality(windows, found);
    if (quality == found.quality) return found;
    found.quality = quality;
    StepsRead lumaRead, chromaRead;
    for (int k = 0; k < 64; ++k) {
      lumaRead.steps[k] = found.steps[0][k];
      chromaRead.steps[k] = found.steps[1][k];
      lumaRead.readable += found.steps[0][k] > 0;
    }
    const int agree = agreeing(lumaRead, 0, quality) + agreeing(chromaRead, 1, quality);
    found.confidence = confidenceOf(agree, found.readable, lumaRead.readable);
    return found;
  };
  // Where no step can be read alone for the clipping, pixels without tables may still
  // show a whole table's cells (qualityFromCentres): the history on that grid, its colour
  // read as usual, at the quality the cells give.
  const auto unreadUnlessCentred = [&](std::pair<int, int> g, const StepsRead& l) {
    if (!image.centredQuality || !clippedOver(kClipped, 10)) return unread(g, l);
    // The grids the block edges suggest, and those the share of nearly-zero coefficients
    // picks among all 64 from the blocks with no clipped pixel and with a few.
    std::vector<std::pair<int, int>> grids;
    const auto consider = [&](std::pair<int, int> candidate) {
      if (std::find(grids.begin(), grids.end(), candidate) == grids.end()) grids.push_back(candidate);
    };
    for (int gx : strongestPhases(across))
      for (int gy : strongestPhases(down)) consider({gx, gy});
    constexpr std::array<int, 8> kAll = {0, 1, 2, 3, 4, 5, 6, 7};
    for (int allowance : {0, kCentresAllowance}) {
      flagClipped(kClipped, allowance);
      consider(bestGrid(kAll, kAll));
    }
    const CentresRead read = qualityFromCentres(probes, grids);
    if (!read.found) return unread(g, l);
    StepsRead table;
    for (int k = 0; k < 64; ++k) table.steps[k] = standardStep(0, k, read.quality);
    table.readable = 64;
    flagClipped(kClipped);
    JpegHistory found = onGrid(h, read.grid, table, true);
    found.quality = read.quality;
    found.confidence = read.confidence;
    return found;
  };
  if (!fits) return unreadUnlessCentred(grid, luma);
  // Pixels without tables mostly clipped leave their colour's sampling to too few blocks
  // as well: the chroma cells' centres tell it (saturated colour at a quarter of its size
  // on white, 4:4:4, read as 4:2:2 from its steps and pairs).
  const JpegHistory first = onGrid(h, grid, luma, image.centredQuality && h.mostlyClipped);
  // Read from blocks up to half clipped, a history must fit a table at least half well:
  // pictures never compressed can show a grid there that fits none.
  if (mostlyClippedRead && first.confidence < kMostlyClippedConfidence)
    return unreadUnlessCentred(unreadGrid, unreadLuma);
  // Under a later save the luma is read again even where its steps fit a table: those of
  // the blocks the moved clipping spoils fit several tables alike, a quality or two off.
  if (first.clippingMoved || (first.confidence >= 1.0 && !image.laterSave) || !manyNearlyClipped()) {
    return centred(first);
  }
  // A grid is found, but the steps fit no table well: where many samples lie a few levels
  // off the ends, a re-save may have moved clipped areas, whose blocks spoil the steps. The
  // luma is read again without them; where it fits a table better, so is the colour (most
  // of the cost), and the history that fits better is kept.
  std::pair<int, int> again;
  StepsRead lumaAgain;
  if (!readGridWithoutNearlyClipped(&again, &lumaAgain)) return centred(first);
  // There, of two readings that fit alike, the one with half as many steps again is kept.
  const double fitAgain = lumaFit(lumaAgain), fit = lumaFit(luma);
  const bool moreSteps = image.laterSave && 2 * lumaAgain.readable >= 3 * luma.readable;
  if (fitAgain < fit || (fitAgain == fit && !moreSteps)) return centred(first);
  h.clippingMoved = true;
  const JpegHistory second = onGrid(h, again, lumaAgain);
  const bool better = second.confidence > first.confidence || (moreSteps && second.confidence == first.confidence);
  return centred(better ? second : first);
}

}  // namespace qvcli
