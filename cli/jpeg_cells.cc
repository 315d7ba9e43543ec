// Reading a JPEG file's quantised coefficients and projecting pixels onto their cells.
#include "cli/jpeg_cells.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "cli/image_file.h"

namespace qvcli {
namespace {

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

// Fills *out; false when the file cannot be read or its cells are not usable here. The
// frame holds only plain C data, as longjmp requires.
bool readInto(const std::vector<unsigned char>& bytes, int width, int height, JpegCells* out) {
  jpeg_decompress_struct d;
  std::memset(&d, 0, sizeof d);
  ErrorJump err;
  jpeg_std_error(&err.pub);
  err.pub.error_exit = jumpOnError;
  err.pub.emit_message = jumpOnWarning;
  d.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  const bool grey = d.num_components == 1 && d.jpeg_color_space == JCS_GRAYSCALE;
  const bool ycc = d.num_components == 3 && d.jpeg_color_space == JCS_YCbCr;
  const bool sized = width < 0 ? pixelsAllowed(d.image_width, d.image_height)
                               : d.image_width == static_cast<JDIMENSION>(width) &&
                                     d.image_height == static_cast<JDIMENSION>(height);
  bool usable = (grey || ycc) && sized;
  for (int c = 0; usable && c < d.num_components; ++c) {
    const jpeg_component_info& ci = d.comp_info[c];
    const int xs = d.max_h_samp_factor / ci.h_samp_factor, ys = d.max_v_samp_factor / ci.v_samp_factor;
    usable = (xs == 1 || xs == 2) && (ys == 1 || ys == 2) && xs * ci.h_samp_factor == d.max_h_samp_factor &&
             ys * ci.v_samp_factor == d.max_v_samp_factor && (c > 0 || (xs == 1 && ys == 1));
  }
  if (!usable) {
    jpeg_destroy_decompress(&d);
    return false;
  }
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
    k.coef.resize(static_cast<std::size_t>(k.blocksWide) * k.blocksHigh * 64);
    for (int by = 0; by < k.blocksHigh; ++by) {
      JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[c],
                                                      static_cast<JDIMENSION>(by), 1, FALSE);
      for (int bx = 0; bx < k.blocksWide; ++bx) {
        std::memcpy(&k.coef[(static_cast<std::size_t>(by) * k.blocksWide + bx) * 64], row[0][bx], 64 * sizeof(JCOEF));
      }
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// The 8-point DCT of JPEG as a matrix: F = A f A^T, f = A^T F A.
struct DctMatrix {
  float a[8][8];
  DctMatrix() {
    const double pi = 3.14159265358979323846;
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        a[u][x] = static_cast<float>(0.5 * (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * pi / 16));
  }
};
const DctMatrix kDct;

// out = m * in (transpose = false) or m^T * in, for 8 x 8 blocks.
void multiply(const float m[8][8], const float* in, float* out, bool transpose) {
  for (int i = 0; i < 8; ++i) {
    float row[8] = {};
    for (int k = 0; k < 8; ++k) {
      const float f = transpose ? m[k][i] : m[i][k];
      for (int j = 0; j < 8; ++j) row[j] += f * in[k * 8 + j];
    }
    std::memcpy(out + i * 8, row, sizeof row);
  }
}

void transpose8(float* b) {
  for (int i = 0; i < 8; ++i)
    for (int j = i + 1; j < 8; ++j) std::swap(b[i * 8 + j], b[j * 8 + i]);
}

// Coefficients of a spatial block (already level-shifted).
void forwardDct(const float* f, float* F) {
  float t[64];
  multiply(kDct.a, f, t, false);  // columns
  transpose8(t);
  multiply(kDct.a, t, F, false);  // rows
  transpose8(F);
}

void inverseDct(const float* F, float* f) {
  float t[64];
  multiply(kDct.a, F, t, true);
  transpose8(t);
  multiply(kDct.a, t, f, true);
  transpose8(f);
}

// A float plane.
struct Plane {
  int width = 0;
  int height = 0;
  std::vector<float> v;
  Plane(int w, int h) : width(w), height(h), v(static_cast<std::size_t>(w) * h, 0.f) {}
  float* row(int y) { return v.data() + static_cast<std::ptrdiff_t>(y) * width; }
  const float* row(int y) const { return v.data() + static_cast<std::ptrdiff_t>(y) * width; }
};

// The change each block of `plane` needs to reach its cells (their central `fraction`),
// as a plane of the same size.
Plane cellCorrection(const JpegCells::Component& k, const Plane& plane, float fraction) {
  const float half = 0.5f * fraction;
  Plane delta(plane.width, plane.height);
#pragma omp parallel for schedule(static)
  for (int by = 0; by < k.blocksHigh; ++by) {
    float f[64], F[64];
    for (int bx = 0; bx < k.blocksWide; ++bx) {
      // Samples past the plane's edge repeat the last row and column, as the encoder's were.
      for (int y = 0; y < 8; ++y) {
        const float* src = plane.row(std::min(by * 8 + y, plane.height - 1));
        for (int x = 0; x < 8; ++x) f[y * 8 + x] = src[std::min(bx * 8 + x, plane.width - 1)] - 128.f;
      }
      forwardDct(f, F);
      const std::int16_t* c = &k.coef[(static_cast<std::size_t>(by) * k.blocksWide + bx) * 64];
      bool moved = false;
      for (int i = 0; i < 64; ++i) {
        const float lo = (c[i] - half) * k.step[i], hi = (c[i] + half) * k.step[i];
        const float to = std::min(std::max(F[i], lo), hi);
        F[i] = to - F[i];
        moved |= F[i] != 0.f;
      }
      if (!moved) continue;
      inverseDct(F, f);
      for (int y = 0; y < 8 && by * 8 + y < plane.height; ++y) {
        float* dst = delta.row(by * 8 + y);
        for (int x = 0; x < 8 && bx * 8 + x < plane.width; ++x) dst[bx * 8 + x] = f[y * 8 + x];
      }
    }
  }
  return delta;
}

// Linear interpolation by 1 or 2 in each direction, with sample centres as the JPEG
// decoder's smooth upsampling places them (weights 3/4 and 1/4), to width x height.
float upsampled(const Plane& p, int xs, int ys, int x, int y) {
  const auto along = [](int i, int s, int n, int* a, int* b) {
    if (s == 1) {
      *a = *b = i;
      return 1.f;
    }
    const int c = i / 2;
    *a = c;
    *b = std::min(std::max(i % 2 ? c + 1 : c - 1, 0), n - 1);
    return 0.75f;
  };
  int x0, x1, y0, y1;
  const float wx = along(x, xs, p.width, &x0, &x1), wy = along(y, ys, p.height, &y0, &y1);
  const float top = wx * p.row(y0)[x0] + (1 - wx) * p.row(y0)[x1];
  const float bottom = wx * p.row(y1)[x0] + (1 - wx) * p.row(y1)[x1];
  return wy * top + (1 - wy) * bottom;
}

}  // namespace

std::optional<JpegCells> readJpegCells(const std::vector<unsigned char>& bytes) {
  JpegCells cells;
  if (bytes.size() < 4 || !readInto(bytes, -1, -1, &cells)) return std::nullopt;
  return cells;
}

double projectOntoCells(const JpegCells& cells, std::uint8_t* rgb, float fraction) {
  const int w = cells.width, h = cells.height;
  const std::ptrdiff_t stride = 3 * static_cast<std::ptrdiff_t>(w);
  // Each component at its own sampling: box means of the full-resolution colour.
  Plane corrections[3] = {Plane(0, 0), Plane(0, 0), Plane(0, 0)};
  for (int c = 0; c < cells.count; ++c) {
    const JpegCells::Component& k = cells.components[c];
    Plane plane((w + k.xShrink - 1) / k.xShrink, (h + k.yShrink - 1) / k.yShrink);
    static const float kWeights[3][3] = {{0.299f, 0.587f, 0.114f},
                                         {-0.168735892f, -0.331264108f, 0.5f},
                                         {0.5f, -0.418687589f, -0.081312411f}};
    const float* m = kWeights[c];
    const float offset = c == 0 ? 0.f : 128.f;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < plane.height; ++y) {
      float* out = plane.row(y);
      for (int x = 0; x < plane.width; ++x) {
        float sum = 0;
        int n = 0;
        for (int dy = 0; dy < k.yShrink; ++dy) {
          const int sy = std::min(y * k.yShrink + dy, h - 1);
          const std::uint8_t* r = rgb + sy * stride;
          for (int dx = 0; dx < k.xShrink; ++dx) {
            const std::uint8_t* p = r + 3 * std::min(x * k.xShrink + dx, w - 1);
            sum += m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
            ++n;
          }
        }
        out[x] = sum / static_cast<float>(n) + offset;
      }
    }
    corrections[c] = cellCorrection(k, plane, fraction);
  }
  double moved = 0;
#pragma omp parallel for schedule(static) reduction(+ : moved)
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = rgb + y * stride;
    for (int x = 0; x < w; ++x) {
      const float dy = corrections[0].row(y)[x];
      float d[3] = {dy, dy, dy};
      if (cells.count == 3) {
        const float cb = upsampled(corrections[1], cells.components[1].xShrink, cells.components[1].yShrink, x, y);
        const float cr = upsampled(corrections[2], cells.components[2].xShrink, cells.components[2].yShrink, x, y);
        d[0] += 1.402f * cr;
        d[1] += -0.344136286f * cb - 0.714136286f * cr;
        d[2] += 1.772f * cb;
      }
      for (int i = 0; i < 3; ++i) {
        const float v = std::min(std::max(std::nearbyint(r[3 * x + i] + d[i]), 0.f), 255.f);
        moved += std::fabs(v - r[3 * x + i]);
        r[3 * x + i] = static_cast<std::uint8_t>(v);
      }
    }
  }
  return moved / (3.0 * w * h);
}

bool cellsDescribe(const JpegCells& cells, const std::uint8_t* rgb) {
  std::vector<std::uint8_t> copy(rgb, rgb + 3 * static_cast<std::size_t>(cells.width) * cells.height);
  return projectOntoCells(cells, copy.data(), 1.f) < kDescribeLimit;
}

std::optional<JpegCells> cellsFor(const std::vector<unsigned char>& file, const std::uint8_t* rgb, int width,
                                  int height) {
  JpegCells cells;
  if (width < 1 || height < 1 || file.size() < 4 || !readInto(file, width, height, &cells) ||
      !cellsDescribe(cells, rgb)) {
    return std::nullopt;
  }
  return cells;
}

}  // namespace qvcli
