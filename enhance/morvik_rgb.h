// MorvikRGB: JPEG artifact removal by shift-averaged recompression. Proc recompresses a
// tile at every phase of the 8 x 8 block grid and averages the decoded copies, so the
// average carries no block grid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/img.h"

namespace qv {

// How the round trip computes its pixels: through the JPEG codec (encoding and decoding a
// real stream), or through the same block arithmetic without the lossless entropy
// coding. Both give identical pixels; the codec path is the reference.
enum class RoundTripEngine { kBlocks, kCodec };

// The engine new MorvikRGB objects use (kBlocks unless changed, for tests and benchmarks).
void setDefaultRoundTripEngine(RoundTripEngine engine);
RoundTripEngine defaultRoundTripEngine();

class MorvikRGB {
 public:
  int samplingCode = 0;    // 0 none; 1 second and third component halved horizontally; else both ways
  int shiftStep = 1;       // distance between grid shifts in x and y
  std::uint8_t quality = 75;
  int useYCbCr = 0;        // non-zero: code YCbCr; zero: code the channels as they are
  RoundTripEngine engine = defaultRoundTripEngine();

  // Filters the three planes (R, G, B in the working scale) in place and returns the
  // number of copies averaged. Samples enter the codec as trunc(v * 255.5) saturated to
  // 0..255 and come back as (sum of decoded samples) / (copies * 255.5). Throws the
  // image storage codes and 114 when a compressed-data buffer cannot be had.
  int Proc(GIMG<float>* const planes[3]) const;

  // Compresses an interleaved 8-bit RGB picture to baseline JPEG in buffer and decodes
  // it back in place. 1 on success, 0 otherwise (the pixels are then unchanged).
  static int jpegRoundTrip(std::uint8_t* pixels, int stride, int width, int height,
                           unsigned char* buffer, std::size_t capacity, int useYCbCr,
                           int samplingCode, int quality,
                           RoundTripEngine engine = RoundTripEngine::kCodec);

  // Planes = accumulator / (copies * 255.5); returns copies.
  static int finish(GIMG<float>* const planes[3], IMG3<float>& accumulator, int copies);

  // Capacity Proc gives the compressed-data buffer of a canvas of this size and row
  // step: enough for every stream of that canvas.
  static std::size_t streamCapacity(int width, int height, int stride, int samplingCode);
};

}  // namespace qv
