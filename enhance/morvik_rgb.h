// MorvikRGB: JPEG artifact removal by shift-averaged recompression. Proc recompresses a
// tile at every phase of the 8 x 8 block grid and averages the decoded copies, so the
// average carries no block grid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/img.h"
#include "primitives/jpeg_codec.h"

namespace qv {

// How the round trip computes its pixels: through the JPEG codec (encoding and decoding a
// real stream), or through the same block arithmetic without the lossless entropy
// coding. Both give identical pixels; the codec path is the reference.
enum class RoundTripEngine { kBlocks, kCodec };

// The engine new MorvikRGB objects use (kBlocks unless changed, for tests and benchmarks).
void setDefaultRoundTripEngine(RoundTripEngine engine);
RoundTripEngine defaultRoundTripEngine();

// What the recompression codes: the three channels as they are, or YCbCr.
enum class CodedColour { kChannels, kYCbCr };

// The chroma sampling of an export's sampling code: 0 none, 1 halved across, any other
// halved both ways.
inline prim::JpegSampling jpegSamplingOf(int code) {
  return code == 0 ? prim::JpegSampling::k1x1 : code == 1 ? prim::JpegSampling::k2x1 : prim::JpegSampling::k2x2;
}

class MorvikRGB {
 public:
  prim::JpegSampling sampling = prim::JpegSampling::k1x1;  // of the second and third components
  int shiftStep = 1;                                       // distance between grid shifts in x and y
  std::uint8_t quality = 75;
  CodedColour colour = CodedColour::kChannels;
  RoundTripEngine engine = defaultRoundTripEngine();

  // Filters the three planes (R, G, B in the working scale) in place and returns the
  // number of copies averaged. Samples enter the codec as trunc(v * 255.5) saturated to
  // 0..255 and come back as (sum of decoded samples) / (copies * 255.5). Throws the
  // image storage codes and 114 when a compressed-data buffer cannot be had.
  int Proc(GIMG<float>* const planes[3]) const;

  // Compresses an interleaved 8-bit RGB picture to baseline JPEG in buffer and decodes
  // it back in place. 1 on success, 0 otherwise (the pixels are then unchanged).
  static int jpegRoundTrip(std::uint8_t* pixels, int stride, int width, int height, unsigned char* buffer,
                           std::size_t capacity, CodedColour colour, prim::JpegSampling sampling, int quality,
                           RoundTripEngine engine = RoundTripEngine::kCodec);

  // Planes = accumulator / (copies * 255.5); returns copies.
  static int finish(GIMG<float>* const planes[3], IMG3<float>& accumulator, int copies);

  // Capacity Proc gives the compressed-data buffer of a canvas of this size and row
  // step: enough for every stream of that canvas.
  static std::size_t streamCapacity(int width, int height, int stride, prim::JpegSampling sampling);
};

}  // namespace qv
