// A picture's JPEG history read from its pixels alone: a decoded JPEG's 8 x 8 DCT
// coefficients sit at multiples of the quantisation steps it was saved with, on a block
// grid that a crop shifts, and its colour keeps the traces of the decoder's upsampling.
// This works on any copy of such pixels: a PNG or TIFF export, a 16-bit conversion, a
// crop, or a JPEG saved again at a higher quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qvcli {

// Samples to read: interleaved, grey (1 or 2 channels) or RGB (3 or 4), 8 or 16 bits.
struct PixelView {
  const void* data = nullptr;
  bool wide = false;  // std::uint16_t samples (else std::uint8_t)
  int width = 0;
  int height = 0;
  int channels = 3;
  std::ptrdiff_t rowSamples = 0;  // samples from one row to the next
  float toEight = 1.f;            // factor to 8-bit levels: 1/257 for 16-bit data
  // Whether the colour's pairs may tell the chroma sampling. A later JPEG save (a file
  // re-saved at a higher quality) requantises the colour and leaves both phases of its
  // pairs alike, whatever the earlier sampling was.
  bool pairsTell = true;
  // Whether the pixels are known to be a later JPEG save's (a file whose tables show a
  // higher quality than the history its pixels show).
  bool laterSave = false;
  // Whether the quality read from the steps is checked against the cells' centres (see
  // readJpegHistory): for pixels whose history has no tables beside it.
  bool centredQuality = false;
};

struct JpegHistory {
  bool compressed = false;  // the pixels show JPEG compression
  int quality = 100;        // equivalent quality against the standard tables (100: none seen)
  double confidence = 0.0;  // 0..1
  int gridX = 0;            // the first column and row where 8 x 8 blocks start
  int gridY = 0;
  int mcuX = 0;  // where the MCUs start (multiples of 16 on subsampled axes)
  int mcuY = 0;
  int samplingCode = 0;          // 0 4:4:4 (or grey), 1 4:2:2, 2 4:2:0
  std::string sampling;          // "4:4:4", "4:2:2", "4:2:0", "grey" or "none"
  bool smoothUpsampling = true;  // subsampled colour was decoded with smooth upsampling
  int steps[2][64] = {};         // the steps read, luma and chroma, natural order; 0: not readable
  int readable = 0;              // how many of them were read
  // A later save at a high quality moved the edges of clipped areas a few levels off the
  // ends: the history was read with samples within kMovedClipLevels of 0 or 255 taken as
  // clipped too.
  bool clippingMoved = false;
  // More than half the pixels have a sample within kMovedClipLevels of 0 or 255
  // (saturated colours on white, say; a low quality's white decodes a level or two grey).
  bool mostlyClipped = false;
  // More than one pixel in twenty has a sample within kMovedClipLevels of 0 or 255 and
  // is neither white nor black: saturated or blown colour, not only a white or black
  // background.
  bool colourClipped = false;
};

// How far a save at a high quality moves clipped samples off the ends, in levels.
constexpr float kMovedClipLevels = 4.5f;

// Reads what the pixels say. Cost: a sample of at most a few hundred 80 x 80 windows,
// whatever the picture's size. With `colourIf`, the colour (sampling, chroma steps and
// the quality both give) is read only where colourIf holds for what the luma gives
// (compressed, quality, grid and luma steps); elsewhere that is the answer. The colour
// is most of the cost. With image.centredQuality, of the qualities up to a few either
// side of the one the steps give, the one whose luma cells the AC coefficients of the
// blocks without clipped pixels lie clearly nearest the centres of is taken.
JpegHistory readJpegHistory(const PixelView& image,
                            const std::function<bool(const JpegHistory&)>& colourIf = nullptr);

}  // namespace qvcli
