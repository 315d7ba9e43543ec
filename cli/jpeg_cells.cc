// Reading a JPEG file's quantised coefficients and projecting pixels onto their cells.
#include "cli/jpeg_cells.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <jpeglib.h>
#include <omp.h>

#include "cli/block_dct.h"
#include "cli/cell_planes.h"
#include "cli/image_file.h"
#include "enhance/first_failure.h"

namespace qvcli {
namespace {

// The share of a decode's pixels that must be white for clippedWhite to keep them:
// one in fifty. Of the nine training photographs as they are, saved at 10 to 90, none
// reaches it; their few white pixels are sometimes a decode's overshoot, which enhance
// then takes down rightly (building at 10: 0.03 dB).
constexpr double kClippedWhiteShare = 0.02;
constexpr int kClippedWhiteRowStep = 8;  // the share is judged on every eighth row

// A file's own decode moves by rounding and, with subsampled chroma, by the decoder's
// interpolation: up to about 0.2 levels per sample on photographs. Pixels off the block
// grid or from another picture move by several levels.
constexpr double kDescribeLimit = 0.5;

struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void jumpOnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
void jumpOnWarning(j_common_ptr cinfo, int level) {
  if (level < 0) jumpOnError(cinfo);
}

// A decoder kept for the coefficient arrays it holds: they go with it. (Finishing the
// decompression would free them; destroying it frees everything.)
struct KeptDecoder {
  jpeg_decompress_struct d;
  ErrorJump err;
  KeptDecoder() {
    std::memset(&d, 0, sizeof d);
    jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    err.pub.emit_message = jumpOnWarning;
    d.err = &err.pub;
  }
  KeptDecoder(const KeptDecoder&) = delete;
  KeptDecoder& operator=(const KeptDecoder&) = delete;
  ~KeptDecoder() { jpeg_destroy_decompress(&d); }  // nothing when never created
};

// After the read the error handler's jump point is gone; the decoder's end cannot fail.
[[noreturn]] void abortOnError(j_common_ptr) { std::abort(); }

// Fills *out; false when the file cannot be read or its cells are not usable here. The
// cells' block rows point into the decoder's own coefficient arrays, which they keep.
bool readInto(const std::vector<unsigned char>& bytes, int width, int height, JpegCells* out) {
  const std::shared_ptr<KeptDecoder> kept = std::make_shared<KeptDecoder>();
  jpeg_decompress_struct& d = kept->d;
  if (setjmp(kept->err.jump)) return false;
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  const bool grey = d.num_components == 1 && d.jpeg_color_space == JCS_GRAYSCALE;
  const bool ycc = d.num_components == 3 && d.jpeg_color_space == JCS_YCbCr;
  const bool sized =
      width < 0 ? pixelsAllowed(d.image_width, d.image_height)
                : d.image_width == static_cast<JDIMENSION>(width) && d.image_height == static_cast<JDIMENSION>(height);
  bool usable = (grey || ycc) && sized;
  for (int c = 0; usable && c < d.num_components; ++c) {
    const jpeg_component_info& ci = d.comp_info[c];
    const int xs = d.max_h_samp_factor / ci.h_samp_factor, ys = d.max_v_samp_factor / ci.v_samp_factor;
    usable = (xs == 1 || xs == 2) && (ys == 1 || ys == 2) && xs * ci.h_samp_factor == d.max_h_samp_factor &&
             ys * ci.v_samp_factor == d.max_v_samp_factor && (c > 0 || (xs == 1 && ys == 1));
  }
  if (!usable) return false;
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
  out->width = static_cast<int>(d.image_width);
  out->height = static_cast<int>(d.image_height);
  out->count = d.num_components;
  for (int c = 0; c < d.num_components; ++c) {
    jpeg_component_info& ci = d.comp_info[c];
    JpegCells::Component& k = out->components[c];
    k.xShrink = d.max_h_samp_factor / ci.h_samp_factor;
    k.yShrink = d.max_v_samp_factor / ci.v_samp_factor;
    // Only the blocks that cover image samples; MCU padding blocks carry nothing.
    const int compW = (out->width + k.xShrink - 1) / k.xShrink, compH = (out->height + k.yShrink - 1) / k.yShrink;
    k.blocksWide = (compW + 7) / 8;
    k.blocksHigh = (compH + 7) / 8;
    for (int i = 0; i < 64; ++i) k.step[i] = static_cast<float>(ci.quant_table->quantval[i]);
    k.blockRows.resize(static_cast<std::size_t>(k.blocksHigh));
    for (int by = 0; by < k.blocksHigh; ++by) {
      JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c],
                                                     static_cast<JDIMENSION>(by), 1, FALSE);
      k.blockRows[static_cast<std::size_t>(by)] = row[0][0];
    }
  }
  kept->err.pub.error_exit = abortOnError;
  out->storage = kept;
  return true;
}

// Eight floats, eight coefficients and eight floats' bits; loads and stores of any
// address.
typedef float Floats8 __attribute__((vector_size(32), aligned(4)));
typedef std::int16_t Shorts8 __attribute__((vector_size(16), aligned(2)));
typedef std::uint32_t Bits8 __attribute__((vector_size(32), aligned(4)));

// F moved to the nearest point of its cells (their central `half` either side of the
// quantised values c, times the steps), less F: the change each coefficient needs.
// Returns whether any is not zero. Each lane does what one coefficient's plain
// arithmetic would, in the same order.
[[gnu::target_clones("avx2", "default")]] bool cellChanges(const std::int16_t* c, const float* step, float half,
                                                           float* F) {
  Bits8 moved = {};
  for (int i = 0; i < 64; i += 8) {
    const Floats8 q = __builtin_convertvector(*reinterpret_cast<const Shorts8*>(c + i), Floats8);
    const Floats8 st = *reinterpret_cast<const Floats8*>(step + i);
    const Floats8 lo = (q - half) * st, hi = (q + half) * st;
    const Floats8 v = *reinterpret_cast<const Floats8*>(F + i);
    // std::min(std::max(v, lo), hi), lane by lane.
    const Floats8 raised = v < lo ? lo : v;
    const Floats8 to = hi < raised ? hi : raised;
    const Floats8 change = to - v;
    *reinterpret_cast<Floats8*>(F + i) = change;
    Bits8 bits;
    std::memcpy(&bits, &change, sizeof bits);
    moved |= bits & 0x7fffffffu;
  }
  std::uint32_t any = 0;
  for (int i = 0; i < 8; ++i) any |= moved[i];
  return any != 0;
}

// Replaces the blocks of block row `by` of `plane` (planeHeight rows in all; it holds
// at least that block row's) by the change each needs to reach its cells (their central
// `fraction`). A block reads only its own samples (the last ones repeated at the plane's
// edge), so the change can take their place.
void toCellCorrection(const JpegCells::Component& k, CellPlane& plane, int planeHeight, int by, float fraction) {
  const float half = 0.5f * fraction;
  CellPlane& delta = plane;
  float f[64], F[64];
  // Samples past the plane's edge repeat the last row, as the encoder's did.
  const float* rows[8];
  for (int y = 0; y < 8; ++y) rows[y] = plane.row(std::min(by * 8 + y, planeHeight - 1));
  for (int bx = 0; bx < k.blocksWide; ++bx) {
    // And the last column.
    if ((bx + 1) * 8 <= plane.width) {
      levelShiftedBlock(rows, bx * 8, f);
    } else {
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) f[y * 8 + x] = rows[y][std::min(bx * 8 + x, plane.width - 1)] - 128.f;
      }
    }
    forwardDct(f, F);
    if (cellChanges(k.block(bx, by), k.stepsOf(bx, by), half, F)) {
      inverseDct(F, f);
    } else {
      std::fill(f, f + 64, 0.f);
    }
    // A whole row of the block as one copy of eight; a block the plane's edge cuts, its part.
    const int across = std::min(8, plane.width - bx * 8);
    for (int y = 0; y < 8 && by * 8 + y < planeHeight; ++y) {
      float* dst = delta.row(by * 8 + y) + bx * 8;
      if (across == 8) {
        std::copy(f + y * 8, f + y * 8 + 8, dst);
      } else {
        std::copy(f + y * 8, f + y * 8 + across, dst);
      }
    }
  }
}

// The corrections of a colour component at half height that one thread's picture rows
// [first, end) need, a block row (8 of its rows, 16 of the picture's) at a time, each
// worked out from the picture's samples before they change. Block rows the thread's rows
// share with another thread's are worked out by `prepareShared` before any thread
// changes a row; the others when the thread first asks for one of their rows, which it
// does before it changes any of theirs, as it goes down its rows. Block rows above the
// ones still wanted are let go (`dropAbove`): a few are held at a time.
class HalfHeightCorrections {
 public:
  HalfHeightCorrections(const JpegCells::Component& k, int c, int w, int h, float fraction, int first, int end)
      : k_(k), c_(c), w_(w), h_(h), fraction_(fraction), first_(first), end_(end),
        height_((h + k.yShrink - 1) / k.yShrink) {
    if (first >= end) return;
    low_ = std::min(first / 2, besideRow(first, height_)) / 8;
    const int last = end - 1;
    const int high = std::max(last / 2, besideRow(last, height_)) / 8;
    blocks_.assign(static_cast<std::size_t>(high - low_ + 1), CellPlane(0, 0));
  }

  void prepareShared(const std::uint8_t* rgb, std::ptrdiff_t stride, float* scratch) {
    for (int j = low_; j < low_ + static_cast<int>(blocks_.size()); ++j) {
      if (!owned(j)) work(j, rgb, stride, scratch);
    }
  }

  // Row r of the component's corrections.
  const float* row(int r, const std::uint8_t* rgb, std::ptrdiff_t stride, float* scratch) {
    CellPlane& block = blocks_[static_cast<std::size_t>(r / 8 - low_)];
    if (block.v.empty()) work(r / 8, rgb, stride, scratch);
    return block.row(r);
  }

  // Lets go of the block rows above picture row y's.
  void dropAbove(int y) {
    const int wanted = std::min(y / 2, besideRow(y, height_)) / 8;
    for (int j = low_; j < std::min(wanted, low_ + static_cast<int>(blocks_.size())); ++j) {
      blocks_[static_cast<std::size_t>(j - low_)] = CellPlane(0, 0);
    }
  }

  int width() const { return (w_ + k_.xShrink - 1) / k_.xShrink; }
  int height() const { return height_; }

 private:
  // Whether the picture rows block row j is made of (the last one repeated below the
  // picture) are all the thread's own.
  bool owned(int j) const { return 16 * j >= first_ && std::min(16 * j + 16, h_) <= end_; }

  void work(int j, const std::uint8_t* rgb, std::ptrdiff_t stride, float* scratch) {
    CellPlane block(width(), 8);
    block.first = 8 * j;
    for (int r = 8 * j; r < std::min(8 * j + 8, height_); ++r) {
      componentRow(rgb, stride, w_, h_, c_, k_.xShrink, k_.yShrink, r, block.row(r), scratch);
    }
    toCellCorrection(k_, block, height_, j, fraction_);
    blocks_[static_cast<std::size_t>(j - low_)] = std::move(block);
  }

  const JpegCells::Component& k_;
  const int c_, w_, h_;
  const float fraction_;
  const int first_, end_;
  const int height_;  // the component's rows
  int low_ = 0;       // the first block row wanted
  std::vector<CellPlane> blocks_;  // from low_ on; empty where not worked out, or let go
};

// Adds the changes to n 8-bit samples (rounded, within 0..255); returns the levels moved.
// The changes are at most a few thousand levels.
[[gnu::always_inline]] inline int changeSamples(std::uint8_t* __restrict samples, const float* __restrict change,
                                                int n) {
  int moved = 0;
  for (int i = 0; i < n; ++i) {
    const int before = samples[i];
    // Rounding the sum and then clamping gives what clamping first would: a sum below 0
    // rounds to at most 0, one above 255 to at least 255. Integers clamp without branches.
    int out = static_cast<int>(static_cast<float>(before) + change[i] + 0.5f);
    out = std::min(std::max(out, 0), 255);
    moved += std::abs(out - before);
    samples[i] = static_cast<std::uint8_t>(out);
  }
  return moved;
}

// One row of w pixels: the changes of Y, Cb and Cr turned to those of R, G and B
// (interleaved into `change`, 3 w floats) and added to the row's samples; returns the
// levels moved. The AVX2 and AVX-512 clones do the same operations, eight and sixteen
// pixels at a time.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] int changeRow(std::uint8_t* __restrict px,
                                                                          const float* __restrict dy,
                                                                          const float* __restrict cb,
                                                                          const float* __restrict cr, int w,
                                                                          float* __restrict change) {
  for (int x = 0; x < w; ++x) toRgb(dy[x], cb[x], cr[x], change + 3 * x);
  return changeSamples(px, change, 3 * w);
}

// Whether the cells describe the decode `band` holds: the plainly decoded image of the
// file must move by almost nothing. They are a file's own, one table a component.
bool cellsDescribe(const JpegCells& cells, const DecodeBand& band) {
  JpegCells part;
  part.width = cells.width;
  part.height = band.rows;
  part.count = cells.count;
  part.storage = cells.storage;
  for (int c = 0; c < cells.count; ++c) {
    const JpegCells::Component& k = cells.components[c];
    JpegCells::Component& b = part.components[c];
    b.xShrink = k.xShrink;
    b.yShrink = k.yShrink;
    b.blocksWide = k.blocksWide;
    b.blocksHigh = ((band.rows + k.yShrink - 1) / k.yShrink + 7) / 8;
    std::copy(k.step, k.step + 64, b.step);
    const auto first = k.blockRows.begin() + band.top / (8 * k.yShrink);
    b.blockRows.assign(first, first + b.blocksHigh);
  }
  std::vector<std::uint8_t> copy(band.rgb);
  return projectOntoCells(part, copy.data(), 1.f) < kDescribeLimit;
}

}  // namespace

std::optional<JpegCells> readJpegCells(const std::vector<unsigned char>& bytes) {
  JpegCells cells;
  if (bytes.size() < 4 || !readInto(bytes, -1, -1, &cells)) return std::nullopt;
  return cells;
}

double projectOntoCells(const JpegCells& cells, std::uint8_t* rgb, float fraction) {
  const int w = cells.width, h = cells.height;
  const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(cells.imageWidth ? cells.imageWidth : w);
  rgb += cells.top * stride + 3 * static_cast<std::ptrdiff_t>(cells.left);
  // Each thread changes a band of the picture's block rows, from the top down. Components
  // at full height are worked a block row at a time, eight rows of them at hand; colour
  // at half height a block row of its own at a time, also those beside the band's.
  const int lumaRows = cells.components[0].blocksHigh;
  // Levels moved, summed exactly as integers.
  std::int64_t moved = 0;
  qv::FirstFailure failure;
#pragma omp parallel reduction(+ : moved)
  {
    const int threads = omp_get_num_threads(), t = omp_get_thread_num();
    const int firstRow = 8 * static_cast<int>(static_cast<std::int64_t>(lumaRows) * t / threads);
    const int endRow = std::min(h, 8 * static_cast<int>(static_cast<std::int64_t>(lumaRows) * (t + 1) / threads));
    std::vector<float> cb, cr, scratch, change;
    // Eight rows of each full-height component; zero colour corrections for a grey file.
    CellPlane rows[3] = {CellPlane(0, 0), CellPlane(0, 0), CellPlane(0, 0)};
    std::optional<HalfHeightCorrections> half[3];
    failure.run([&] {
      cb.resize(static_cast<std::size_t>(w));
      cr.resize(static_cast<std::size_t>(w));
      scratch.resize(static_cast<std::size_t>(w));
      change.resize(3 * static_cast<std::size_t>(w));
      for (int c = 0; c < cells.count; ++c) {
        const JpegCells::Component& k = cells.components[c];
        if (k.yShrink == 1) {
          rows[c] = CellPlane((w + k.xShrink - 1) / k.xShrink, 8);
        } else {
          half[c].emplace(k, c, w, h, fraction, firstRow, endRow);
        }
      }
      for (std::optional<HalfHeightCorrections>& each : half) {
        if (each) each->prepareShared(rgb, stride, scratch.data());
      }
    });
    // Nothing changes until every thread has what it shares with the others.
#pragma omp barrier
    failure.run([&] {
      if (failure.failed()) return;
      float* const d = change.data();
      for (int y0 = firstRow; y0 < endRow; y0 += 8) {
        const int by = y0 / 8, y1 = std::min(y0 + 8, h);
        for (int c = 0; c < cells.count; ++c) {
          const JpegCells::Component& k = cells.components[c];
          if (k.yShrink != 1) continue;
          CellPlane& r = rows[c];
          r.first = y0;
          for (int y = y0; y < y1; ++y) componentRow(rgb, stride, w, h, c, k.xShrink, 1, y, r.row(y), scratch.data());
          toCellCorrection(k, r, h, by, fraction);
        }
        for (std::optional<HalfHeightCorrections>& each : half) {
          if (each) each->dropAbove(y0);
        }
        for (int y = y0; y < y1; ++y) {
          std::uint8_t* px = rgb + y * stride;
          const float* dy = rows[0].row(y);
          for (int c = 1; c < cells.count; ++c) {
            const JpegCells::Component& k = cells.components[c];
            float* out = c == 1 ? cb.data() : cr.data();
            if (half[c]) {
              HalfHeightCorrections& p = *half[c];
              const float* a = p.row(y / 2, rgb, stride, scratch.data());
              const float* b = p.row(besideRow(y, p.height()), rgb, stride, scratch.data());
              upsampledRow(a, b, p.width(), k.xShrink, k.yShrink, w, out, scratch.data());
            } else {
              upsampledRow(rows[c], k.xShrink, k.yShrink, y, w, out, scratch.data());
            }
          }
          // The change of each sample, interleaved as the pixels; then each sample on its own.
          moved += changeRow(px, dy, cb.data(), cr.data(), w, d);
        }
      }
    });
  }
  failure.rethrow();
  if (cells.white) {
    // Back to white, within the cells' part.
    const std::vector<JpegCells::Run>& runs = *cells.white;
#pragma omp parallel for schedule(static)
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const int y = runs[i].y - cells.top;
      const int x0 = std::max(runs[i].x0 - cells.left, 0), x1 = std::min(runs[i].x1 - cells.left, w);
      if (y < 0 || y >= h || x0 >= x1) continue;
      std::fill(rgb + y * stride + 3 * static_cast<std::ptrdiff_t>(x0),
                rgb + y * stride + 3 * static_cast<std::ptrdiff_t>(x1), std::uint8_t{255});
    }
  }
  return static_cast<double>(moved) / (3.0 * w * h);
}

std::shared_ptr<const std::vector<JpegCells::Run>> clippedWhite(const std::uint8_t* rgb, int width, int height) {
  const std::ptrdiff_t rowBytes = 3 * static_cast<std::ptrdiff_t>(width);
  const auto isWhite = [](const std::uint8_t* px) { return (px[0] & px[1] & px[2]) == 255; };
  // The share of white pixels, from every eighth row. A photograph's few white pixels are
  // as likely a decode's overshoot past a bright edge as white: it is left as it was.
  std::int64_t white = 0, counted = 0;
  for (int y = 0; y < height; y += kClippedWhiteRowStep) {
    const std::uint8_t* row = rgb + y * rowBytes;
    for (int x = 0; x < width; ++x) white += isWhite(row + 3 * x);
    counted += width;
  }
  if (static_cast<double>(white) < kClippedWhiteShare * static_cast<double>(counted)) return nullptr;
  // The runs, rows in equal parts on all threads, then in row order.
  std::vector<std::vector<JpegCells::Run>> parts(static_cast<std::size_t>(std::max(1, omp_get_max_threads())));
#pragma omp parallel num_threads(static_cast <int>(parts.size()))
  {
    std::vector<JpegCells::Run>& part = parts[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(static)
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = rgb + y * rowBytes;
      for (int x = 0; x < width;) {
        if (!isWhite(row + 3 * x)) {
          ++x;
          continue;
        }
        const int x0 = x;
        while (x < width && isWhite(row + 3 * x)) ++x;
        part.push_back({y, x0, x});
      }
    }
  }
  auto runs = std::make_shared<std::vector<JpegCells::Run>>();
  for (const std::vector<JpegCells::Run>& part : parts) runs->insert(runs->end(), part.begin(), part.end());
  return runs;
}

DecodeBand decodeBand(const std::uint8_t* rgb, int width, int height) {
  // A band of rows across the middle tells as well as the whole image, for far less.
  constexpr int kBandRows = 256;  // a multiple of every MCU's height
  DecodeBand band;
  band.width = width;
  band.height = height;
  band.rows = height;
  if (height > 2 * kBandRows) {
    band.top = height / 2 / 16 * 16;
    band.rows = kBandRows;
  }
  if (!rgb || width < 1 || height < 1) return band;
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  band.rgb.assign(rgb + band.top * rowBytes, rgb + (band.top + band.rows) * rowBytes);
  return band;
}

std::optional<JpegCells> cellsFor(const std::vector<unsigned char>& file, const DecodeBand& band) {
  JpegCells cells;
  if (band.width < 1 || band.height < 1 || file.size() < 4 || !readInto(file, band.width, band.height, &cells) ||
      !cellsDescribe(cells, band)) {
    return std::nullopt;
  }
  return cells;
}

std::optional<JpegCells> cellsFor(JpegCells read, const DecodeBand& band) {
  if (read.width != band.width || read.height != band.height || !cellsDescribe(read, band)) return std::nullopt;
  return read;
}

std::optional<JpegCells> cellsFor(const std::vector<unsigned char>& file, const std::uint8_t* rgb, int width,
                                  int height) {
  return cellsFor(file, decodeBand(rgb, width, height));
}

std::optional<JpegCells> cellsFor(JpegCells read, const std::uint8_t* rgb, int width, int height) {
  return cellsFor(std::move(read), decodeBand(rgb, width, height));
}

}  // namespace qvcli
