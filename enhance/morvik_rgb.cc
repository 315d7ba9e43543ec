// MorvikRGB::Proc: 64 shifted recompressions of a tile, averaged.
#include "enhance/morvik_rgb.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "enhance/first_failure.h"
#include "enhance/shift_average.h"
#include "image/exceptions.h"
#include "primitives/block_reuse.h"
#include "primitives/border.h"
#include "primitives/convert.h"
#include "primitives/float_mode.h"
#include "primitives/plane_alloc.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

// Pairs the buffer from prim::heapAlloc with its matching release, also when an exception unwinds
// the shift loop.
struct HeapDeleter {
  void operator()(unsigned char* p) const { prim::heapFree(p); }
};

}  // namespace

int MorvikRGB::Proc(GIMG<float>* const planes[3]) const {
  const int w = planes[0]->width;
  const int h = planes[0]->height;
  const prim::Size size{w, h};
  IMG3<unsigned char> source(w, h);

  // Into 8 bits: trunc(v * 255.5) saturated. The planes keep v * 255.5 until the end.
  for (int i = 0; i < 3; ++i) {
    // Scales in place, so the planes themselves serve as input for the conversion to bytes. A
    // value of 0.5 becomes 127.75 and then byte 127; 1.0 becomes 255.5 and then 255.
    prim::mulC(255.5f, prim::viewOf(planes[i]->origin, planes[i]->step, size));
  }
  const prim::PlaneView<const float> in[3] = {prim::viewOf(planes[0]->origin, planes[0]->step, size),
                                              prim::viewOf(planes[1]->origin, planes[1]->step, size),
                                              prim::viewOf(planes[2]->origin, planes[2]->step, size)};
  prim::mergeF32ToC3Trunc(in, prim::viewOf(source.origin, source.step, size));

  IMG3<float> accumulator(w, h);
  // The interleaved picture is handled as one plane 3 * w wide, since clearing, adding and scaling
  // treat the channels alike.
  prim::set(0.f, prim::viewOf(accumulator.origin, accumulator.step, prim::Size{3 * w, h}));
  int copies = 0;
  if (engine == RoundTripEngine::kBlocks) {
    // The same copies without a codec: integer sums, converted exactly.
    const prim::ScratchPlane<std::uint32_t> sums = prim::newScratchPlane<std::uint32_t>(3 * w, h);
    // shiftAverageBlocks adds to what it finds, so the sums must start at zero.
    for (int y = 0; y < h; ++y) std::fill_n(sums.row(y), 3 * w, std::uint32_t{0});
    copies = shiftAverageBlocks(source, sampling, colour, quality, shiftStep, sums.view());
    for (int y = 0; y < h; ++y) {
      float* a = accumulator.row(y);
      const std::uint32_t* s = sums.row(y);
      // At most 64 copies of 255 make 16320, which a float holds exactly.
      for (int x = 0; x < 3 * w; ++x) a[x] = static_cast<float>(s[x]);
    }
    return finish(planes, accumulator, copies);
  }
  // Guards accumulator and copies, which the whole team shares; canvas and buffer belong to a
  // single iteration.
  std::mutex accumulate;
  // An exception must not leave an OpenMP region, so each iteration runs inside failure.run and
  // the error is raised again after the team has finished.
  FirstFailure failure;

  // A step below 1 would divide by zero in the next line or keep the dx loop from ending.
  const int step = shiftStep < 1 ? 1 : shiftStep;
  // A step of 3 gives 7 / 3 + 1 = 3 shifts: -4, -1 and 2. The dx loop visits the same offsets, so
  // there are 9 copies, against 64 for a step of 1.
  const int shifts = (3 - -4) / step + 1;  // dy = -4, -4 + step, ... <= 3
  // Eight extra columns and rows leave room for the tile at each offset from 0 to 7.
  const int cw = w + 8, ch = h + 8;
  const int codecQuality = quality;
  const prim::JpegSampling codedSampling = sampling;
  const CodedColour codedColour = colour;
  const RoundTripEngine roundTrip = engine;
  prim::inLibraryTeam(0, [&] {
#pragma omp for schedule(static)
    for (int s = 0; s < shifts; ++s) {
      failure.run([&, engine = roundTrip] {
        const int dy = -4 + s * step;
        IMG3<unsigned char> canvas(cw, ch);
        // Only the codec needs a buffer for its stream.
        const std::size_t capacity =
            engine == RoundTripEngine::kCodec ? streamCapacity(cw, ch, canvas.step, codedSampling) : 0;
        std::unique_ptr<unsigned char, HeapDeleter> buffer(
            capacity ? static_cast<unsigned char*>(prim::heapAlloc(capacity)) : nullptr);
        if (capacity && !buffer) throwCode(kErrCodecBuffer);
        for (int dx = -4; dx < 4; dx += step) {
          // The canvas is rebuilt for each dx because the round trip overwrites it. The tile
          // starts at row dy + 4 and column dx + 4, and its edge pixels are repeated around it.
          prim::copyReplicateBorder(prim::viewOf<const unsigned char>(source.origin, source.step, size),
                                    prim::viewOf(canvas.origin, canvas.step, prim::Size{cw, ch}), dy + 4, dx + 4, 3);
          // The result needs no check: on failure the canvas keeps the source pixels, which then
          // count as one copy like any other.
          jpegRoundTrip(canvas.origin, canvas.step, cw, ch, buffer.get(), capacity, codedColour, codedSampling,
                        codecQuality, engine);
          // Starts at the offset the tile was placed at, so each decoded sample is added to its
          // own source pixel.
          const unsigned char* window =
              canvas.origin + static_cast<std::ptrdiff_t>(dy + 4) * canvas.step + 3 * (dx + 4);
          // Every partial sum is an integer below 2^24, so the order of the additions
          // does not change the result.
          std::lock_guard<std::mutex> lock(accumulate);
          prim::accumulate(prim::viewOf(window, canvas.step, prim::Size{3 * w, h}),
                           prim::viewOf(accumulator.origin, accumulator.step, prim::Size{3 * w, h}));
          ++copies;
        }
      });
    }
  });
  // Comes before finish, so an incomplete sum is not written to the planes.
  failure.rethrow();
  return finish(planes, accumulator, copies);
}

// Planes = accumulated copies / (copies * 255.5).
int MorvikRGB::finish(GIMG<float>* const planes[3], IMG3<float>& accumulator, int copies) {
  const int w = accumulator.width, h = accumulator.height;
  const float scale = 1.0f / (static_cast<float>(copies) * 255.5f);
  prim::mulC(scale, prim::viewOf(accumulator.origin, accumulator.step, prim::Size{3 * w, h}));
  const prim::PlaneView<float> out[3] = {prim::viewOf(planes[0]->origin, planes[0]->step, prim::Size{w, h}),
                                         prim::viewOf(planes[1]->origin, planes[1]->step, prim::Size{w, h}),
                                         prim::viewOf(planes[2]->origin, planes[2]->step, prim::Size{w, h})};
  prim::splitC3ToF32(prim::viewOf<const float>(accumulator.origin, accumulator.step, {w, h}), out);
  return copies;
}

}  // namespace qv
