// MorvikRGB::jpegRoundTrip: colour conversion and resampling around the codec adapter.
// The codec receives component planes, so every rule that decides the output pixels
// (fixed-point colour, pair means, replicated edges, replicated upsampling) lives here.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "enhance/morvik_rgb.h"
#include "image/new_plane.h"
#include "primitives/jfif_colour.h"
#include "primitives/jpeg_block.h"
#include "primitives/jpeg_codec.h"
#include "primitives/plane.h"

namespace qv {
namespace {

using prim::JpegSampling;

// Component planes of the codec, owned for one round trip.
struct ComponentPlanes {
  // These planes own the samples and view only borrows their data pointers and steps. The codec
  // therefore works directly in this storage, and view is valid no longer than the struct that
  // holds it.
  prim::Plane<std::uint8_t> plane[3];
  prim::JpegPlanes view{};

  explicit ComponentPlanes(const prim::JpegGeometry& g) {
    for (int c = 0; c < 3; ++c) {
      plane[c] = newPlane<std::uint8_t>(g.width[c], g.height[c]);
      view.data[c] = plane[c].data();
      view.step[c] = plane[c].step();
    }
  }
  // A const ComponentPlanes still gives writable samples, which is how fillComponents can fill
  // planes it receives by const reference.
  std::uint8_t* row(int c, int y) const { return plane[c].row(y); }
};

// Fills the planes from the picture. Columns and rows past the picture repeat its last
// column and row before any downsampling, as the codec itself pads edge MCUs. Hs x Vs
// pixels share one sample of the second and third component.
template <bool Ycc, int Hs, int Vs>
void fillComponents(const std::uint8_t* pixels, int stride, int width, int height, const prim::JpegGeometry& g,
                    const ComponentPlanes& out) {
  // The row index is clamped to the last picture row, which yields the repeated bottom rows. The
  // offset is computed as ptrdiff_t because a large picture overflows int: row 65534 at a stride
  // of 196605 lies beyond 2^31.
  const auto row = [&](int y) { return pixels + static_cast<std::ptrdiff_t>(std::min(y, height - 1)) * stride; };
  for (int y = 0; y < g.height[0]; ++y) {
    const std::uint8_t* __restrict s = row(y);
    std::uint8_t* __restrict d = out.row(0, y);
    for (int x = 0; x < width; ++x) d[x] = Ycc ? prim::jfif::luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]) : s[3 * x];
    // Repeating the converted sample equals converting the repeated last pixel, so the padding
    // needs no colour arithmetic. It relies on width being at least 1.
    std::fill(d + width, d + g.width[0], d[width - 1]);
  }
  // The 14 fractional bits of the coefficients plus log2 of the pixels per group, so one shift
  // both removes the fraction and divides the sum by the group size. For a 2 x 2 group of grey 200
  // each sum is 800, the coefficients of cb cancel, and (128 << 16) + 32768 shifted by 16 gives
  // the neutral 128.
  constexpr int kShift = Hs * Vs == 1 ? 14 : Hs * Vs == 2 ? 15 : 16;
  const int whole = width / Hs;  // groups with all their columns inside the picture
  for (int cy = 0; cy < g.height[1]; ++cy) {
    const std::uint8_t* __restrict s0 = row(cy * Vs);
    // With Vs of 1 this is the same row as s0, and group does not read it.
    const std::uint8_t* __restrict s1 = row(cy * Vs + Vs - 1);
    std::uint8_t* __restrict cb = out.row(1, cy);
    std::uint8_t* __restrict cr = out.row(2, cy);
    // Sums one sampling group and writes its sample to both subsampled planes. x0 and x1 are its
    // left and right source columns, already clamped by the caller; with Hs of 1 only x0 is used.
    const auto group = [&](int cx, int x0, int x1) {
      int r = 0, gr = 0, b = 0;
      for (int i = 0; i < Hs; ++i) {
        const int x = i == 0 ? x0 : x1;
        r += s0[3 * x] + (Vs == 2 ? s1[3 * x] : 0);
        gr += s0[3 * x + 1] + (Vs == 2 ? s1[3 * x + 1] : 0);
        b += s0[3 * x + 2] + (Vs == 2 ? s1[3 * x + 2] : 0);
      }
      if (Ycc) {
        cb[cx] = prim::jfif::cb(r, gr, b, kShift);
        cr[cx] = prim::jfif::cr(r, gr, b, kShift);
      } else {
        // Means of the group rounded down.
        cb[cx] = static_cast<std::uint8_t>(gr / (Hs * Vs));
        cr[cx] = static_cast<std::uint8_t>(b / (Hs * Vs));
      }
    };
    for (int cx = 0; cx < whole; ++cx) group(cx, cx * Hs, cx * Hs + Hs - 1);
    // Groups that straddle or lie past the right edge take the last column instead. With width 5
    // and Hs 2, whole is 2, and group 2 would cover columns 4 and 5 but reads column 4 twice,
    // which keeps its weight equal to that of a full group.
    for (int cx = whole; cx < g.width[1]; ++cx) {
      group(cx, std::min(cx * Hs, width - 1), std::min(cx * Hs + Hs - 1, width - 1));
    }
  }
}

// Writes the decoded planes back; subsampled components serve every pixel of their group.
template <bool Ycc, int Hs, int Vs>
void storeComponents(const ComponentPlanes& in, std::uint8_t* pixels, int stride, int width, int height) {
  // Only the picture's own width and height are written, so the padding samples of the planes are
  // dropped and bytes between the row end and the stride stay untouched.
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* __restrict c0 = in.row(0, y);
    const std::uint8_t* __restrict c1 = in.row(1, y / Vs);
    const std::uint8_t* __restrict c2 = in.row(2, y / Vs);
    std::uint8_t* __restrict d = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      // Integer division picks the group's sample without interpolation: with Hs 2, columns 4 and
      // 5 both read sample 2.
      const int a = c0[x], b = c1[x / Hs], c = c2[x / Hs];
      if (Ycc) {
        prim::jfif::toRgb(a, b, c, d + 3 * x);
      } else {
        d[3 * x] = static_cast<std::uint8_t>(a);
        d[3 * x + 1] = static_cast<std::uint8_t>(b);
        d[3 * x + 2] = static_cast<std::uint8_t>(c);
      }
    }
  }
}

// Runs one round trip with colour mode and group size fixed at compile time. Hs and Vs must agree
// with sampling, because the plane sizes come from sampling while the loops index by Hs and Vs.
template <bool Ycc, int Hs, int Vs>
int roundTripAs(std::uint8_t* pixels, int stride, int width, int height, unsigned char* buffer, std::size_t capacity,
                JpegSampling sampling, int quality, RoundTripEngine engine) {
  const prim::JpegGeometry g = prim::jpegGeometry(width, height, sampling);
  const ComponentPlanes planes(g);
  fillComponents<Ycc, Hs, Vs>(pixels, stride, width, height, g, planes);
  // Either engine replaces the samples in planes with the decoded ones. Only the raw codec path
  // uses buffer and capacity.
  const int coded = engine == RoundTripEngine::kBlocks
                        ? prim::jpegCodeBlocks(planes.view, width, height, sampling, quality)
                        : prim::jpegCodeRaw(planes.view, width, height, sampling, quality, buffer, capacity);
  // Returning before storeComponents is what keeps the caller's pixels unchanged after a failure.
  if (!coded) return 0;
  storeComponents<Ycc, Hs, Vs>(planes, pixels, stride, width, height);
  return 1;
}

}  // namespace

namespace {
// Read when a MorvikRGB is constructed, so a later change affects new objects and not existing
// ones. It is atomic because threads may set and read it concurrently.
std::atomic<RoundTripEngine> defaultEngine{RoundTripEngine::kBlocks};
}  // namespace

void setDefaultRoundTripEngine(RoundTripEngine engine) { defaultEngine.store(engine); }
RoundTripEngine defaultRoundTripEngine() { return defaultEngine.load(); }

int MorvikRGB::jpegRoundTrip(std::uint8_t* pixels, int stride, int width, int height, unsigned char* buffer,
                             std::size_t capacity, CodedColour colour, JpegSampling sampling, int quality,
                             RoundTripEngine engine) {
  // A null buffer is acceptable for kBlocks, which writes no stream. The limit of 65535 is the
  // largest dimension that JPEG's 16-bit size fields can hold.
  if (!pixels || (!buffer && engine == RoundTripEngine::kCodec) || width < 1 || height < 1 || width > 65535 ||
      height > 65535)
    return 0;
  if (static_cast<std::int64_t>(stride) < 3 * static_cast<std::int64_t>(width)) return 0;
  // Keeps the low byte, as shiftAverageBlocks does, so both routes see the same quality: 331
  // becomes 75.
  const int q = quality & 0xFF;
  // Turns the types of its arguments into the template arguments of roundTripAs; their values are
  // not used.
  const auto run = [&](auto ycc, auto hs, auto vs) {
    return roundTripAs<decltype(ycc)::value, decltype(hs)::value, decltype(vs)::value>(
        pixels, stride, width, height, buffer, capacity, sampling, q, engine);
  };
  using One = std::integral_constant<int, 1>;
  using Two = std::integral_constant<int, 2>;
  const bool ycc = colour == CodedColour::kYCbCr;
  switch (sampling) {
    case JpegSampling::k1x1:
      return ycc ? run(std::true_type{}, One{}, One{}) : run(std::false_type{}, One{}, One{});
    case JpegSampling::k2x1:
      return ycc ? run(std::true_type{}, Two{}, One{}) : run(std::false_type{}, Two{}, One{});
    default:
      return ycc ? run(std::true_type{}, Two{}, Two{}) : run(std::false_type{}, Two{}, Two{});
  }
}

std::size_t MorvikRGB::streamCapacity(int width, int height, int stride, JpegSampling sampling) {
  // A floor of the raw canvas size plus 256 bytes, used when the codec's own bound is smaller. A
  // step of 216 and 72 rows give 15808.
  const std::size_t least = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) + 256;
  return std::max(least, prim::jpegStreamBound(width, height, sampling));
}

}  // namespace qv
