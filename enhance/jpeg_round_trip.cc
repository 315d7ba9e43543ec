// MorvikRGB::jpegRoundTrip: colour conversion and resampling around the codec adapter.
// The codec receives component planes, so every rule that decides the output pixels
// (fixed-point colour, pair means, replicated edges, replicated upsampling) lives here.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "enhance/morvik_rgb.h"
#include "image/exceptions.h"
#include "primitives/jpeg_codec.h"
#include "primitives/plane_alloc.h"

namespace qv {
namespace {

using prim::JpegSampling;

JpegSampling samplingOf(int samplingCode) {
  return samplingCode == 0 ? JpegSampling::k1x1 : samplingCode == 1 ? JpegSampling::k2x1 : JpegSampling::k2x2;
}

inline std::uint8_t clamp255(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// JFIF full-range YCbCr in 14-bit fixed point, rounded; r, g, b are sums over n pixels
// (n = 1, 2 or 4) and the result is the value of their mean colour.
inline std::uint8_t lumaOf(int r, int g, int b) { return clamp255((4899 * r + 9617 * g + 1868 * b + 8192) >> 14); }
inline std::uint8_t cbOf(int r, int g, int b, int shift) {
  return clamp255((-2764 * r - 5428 * g + 8192 * b + (128 << shift) + (1 << (shift - 1))) >> shift);
}
inline std::uint8_t crOf(int r, int g, int b, int shift) {
  return clamp255((8192 * r - 6860 * g - 1332 * b + (128 << shift) + (1 << (shift - 1))) >> shift);
}

struct PlaneDeleter {
  void operator()(std::uint8_t* p) const { prim::planeFree(p); }
};
using PlaneBlock = std::unique_ptr<std::uint8_t, PlaneDeleter>;

// Component planes of the codec, owned for one round trip.
struct ComponentPlanes {
  PlaneBlock block[3];
  prim::JpegPlanes view{};

  explicit ComponentPlanes(const prim::JpegGeometry& g) {
    for (int c = 0; c < 3; ++c) {
      block[c].reset(static_cast<std::uint8_t*>(prim::planeAlloc(g.width[c], g.height[c], &view.step[c])));
      if (!block[c]) throw MemoryException();
      view.data[c] = block[c].get();
    }
  }
  std::uint8_t* row(int c, int y) const { return view.data[c] + static_cast<std::ptrdiff_t>(y) * view.step[c]; }
};

// Fills the planes from the picture. Columns and rows past the picture repeat its last
// column and row before any downsampling, as the codec itself pads edge MCUs.
void fillComponents(const std::uint8_t* pixels, int stride, int width, int height, bool ycc,
                    JpegSampling sampling, const prim::JpegGeometry& g, const ComponentPlanes& out) {
  const int hs = sampling == JpegSampling::k1x1 ? 1 : 2;
  const int vs = sampling == JpegSampling::k2x2 ? 2 : 1;
  const auto pixel = [&](int x, int y) {
    return pixels + static_cast<std::ptrdiff_t>(std::min(y, height - 1)) * stride + 3 * std::min(x, width - 1);
  };
  for (int y = 0; y < g.height[0]; ++y) {
    std::uint8_t* d = out.row(0, y);
    for (int x = 0; x < g.width[0]; ++x) {
      const std::uint8_t* p = pixel(x, y);
      d[x] = ycc ? lumaOf(p[0], p[1], p[2]) : p[0];
    }
  }
  const int n = hs * vs;
  const int shift = n == 1 ? 14 : n == 2 ? 15 : 16;
  for (int cy = 0; cy < g.height[1]; ++cy) {
    std::uint8_t* cb = out.row(1, cy);
    std::uint8_t* cr = out.row(2, cy);
    for (int cx = 0; cx < g.width[1]; ++cx) {
      int r = 0, gr = 0, b = 0;
      for (int j = 0; j < vs; ++j) {
        for (int i = 0; i < hs; ++i) {
          const std::uint8_t* p = pixel(cx * hs + i, cy * vs + j);
          r += p[0];
          gr += p[1];
          b += p[2];
        }
      }
      if (ycc) {
        cb[cx] = cbOf(r, gr, b, shift);
        cr[cx] = crOf(r, gr, b, shift);
      } else {
        // Means of the group rounded down.
        cb[cx] = static_cast<std::uint8_t>(gr / n);
        cr[cx] = static_cast<std::uint8_t>(b / n);
      }
    }
  }
}

// Writes the decoded planes back; subsampled components serve every pixel of their group.
void storeComponents(const ComponentPlanes& in, bool ycc, JpegSampling sampling, std::uint8_t* pixels,
                     int stride, int width, int height) {
  const int hs = sampling == JpegSampling::k1x1 ? 1 : 2;
  const int vs = sampling == JpegSampling::k2x2 ? 2 : 1;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* c0 = in.row(0, y);
    const std::uint8_t* c1 = in.row(1, y / vs);
    const std::uint8_t* c2 = in.row(2, y / vs);
    std::uint8_t* d = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const int a = c0[x], b = c1[x / hs], c = c2[x / hs];
      if (ycc) {
        // 16-bit fixed point, arithmetic shifts round down.
        const int cb = b - 128, cr = c - 128;
        d[3 * x] = clamp255(a + ((91881 * cr) >> 16));
        d[3 * x + 1] = clamp255(a + ((-22554 * cb - 46802 * cr) >> 16));
        d[3 * x + 2] = clamp255(a + ((116130 * cb) >> 16));
      } else {
        d[3 * x] = static_cast<std::uint8_t>(a);
        d[3 * x + 1] = static_cast<std::uint8_t>(b);
        d[3 * x + 2] = static_cast<std::uint8_t>(c);
      }
    }
  }
}

}  // namespace

int MorvikRGB::jpegRoundTrip(std::uint8_t* pixels, int stride, int width, int height, unsigned char* buffer,
                             std::size_t capacity, int useYCbCr, int samplingCode, int quality) {
  if (!pixels || !buffer || width < 1 || height < 1 || width > 65535 || height > 65535) return 0;
  if (static_cast<std::int64_t>(stride) < 3 * static_cast<std::int64_t>(width)) return 0;
  const JpegSampling sampling = samplingOf(samplingCode);
  const prim::JpegGeometry g = prim::jpegGeometry(width, height, sampling);
  const ComponentPlanes planes(g);
  const bool ycc = useYCbCr != 0;
  fillComponents(pixels, stride, width, height, ycc, sampling, g, planes);
  if (!prim::jpegCodeRaw(planes.view, width, height, sampling, quality & 0xFF, buffer, capacity)) return 0;
  storeComponents(planes, ycc, sampling, pixels, stride, width, height);
  return 1;
}

std::size_t MorvikRGB::streamCapacity(int width, int height, int stride, int samplingCode) {
  const std::size_t least = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) + 256;
  return std::max(least, prim::jpegStreamBound(width, height, samplingOf(samplingCode)));
}

}  // namespace qv
