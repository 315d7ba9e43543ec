// A JPEG file's quantisation cells: every quantised DCT coefficient c with step Q says
// that the image the file was made from had that coefficient in [(c - 1/2) Q, (c + 1/2) Q].
// A restored image is brought back into those cells by moving each 8 x 8 block's
// coefficients (in the file's YCbCr and chroma sampling) to the nearest point of its
// cell; nothing the file proves about the original is then contradicted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/large_buffer.h"

namespace qvcli {

struct JpegCells {
  struct Component {
    int xShrink = 1;  // full-resolution samples per component sample, across and down
    int yShrink = 1;
    int blocksWide = 0;
    int blocksHigh = 0;
    float step[64] = {};  // quantisation steps, natural order
    // Row by of blocks: blocksWide blocks of 64 quantised coefficients, natural order.
    std::vector<const std::int16_t*> blockRows;
    const std::int16_t* block(int bx, int by) const { return blockRows[static_cast<std::size_t>(by)] + 64 * bx; }
    // Blocks whose cells come from another table, otherStep: flagged per block, row by
    // row (empty when every block's cells have `step`).
    std::vector<std::uint8_t> hasOtherStep;
    float otherStep[64] = {};
    const float* stepsOf(int bx, int by) const {
      return !hasOtherStep.empty() && hasOtherStep[static_cast<std::size_t>(by) * blocksWide + bx] ? otherStep : step;
    }
    // For cells read from pixels (cellsFromPixels): how far the pixels' coefficients
    // outside the zero cells lie from their cells' centres, on average, in steps: near 0
    // where the pixels are those cells' decode, 0.25 where they lie anywhere in them
    // alike (the cells are not the pixels' history). -1 when none lies outside.
    float offCentre = -1.f;
  };
  int width = 0;  // the part of the image the cells cover: all of it for a file's cells
  int height = 0;
  int left = 0;  // where that part starts in the image, and the image's width
  int top = 0;
  int imageWidth = 0;  // 0: width
  int count = 0;       // 1 (grey) or 3 (YCbCr)
  Component components[3];
  std::shared_ptr<const void> storage;  // what the block rows point into, shared by copies
  // Where the decode the cells were chosen on was white (255 in all three samples), as
  // runs [x0, x1) of row y in image coordinates (clippedWhite); null for none.
  struct Run {
    int y, x0, x1;
  };
  std::shared_ptr<const std::vector<Run>> white;
};

// The cells of a JPEG file; none for files whose colour is not grey or YCbCr, or whose
// chroma sampling is not 1 or 2 in each direction, that are over the pixel limit
// (setPixelLimit) or that cannot be read.
std::optional<JpegCells> readJpegCells(const std::vector<unsigned char>& bytes);

// Moves interleaved 8-bit RGB (rows of 3 * imageWidth samples) into the cells
// in place: into the central `fraction` of each (1: the whole cell; less pulls what the
// restoration moved furthest part of the way back). The change to chroma is computed at
// the file's sampling and spread back with linear interpolation. Then the pixels of
// cells.white within the cells' part are made white again. Returns the mean absolute
// change per sample of the first step.
double projectOntoCells(const JpegCells& cells, std::uint8_t* rgb, float fraction = 1.f);

// The pixels of `rgb` (interleaved 8-bit RGB, width x height, the decode the cells
// describe) that are white, for JpegCells::white: there the decoder clipped what the
// JPEG gives at or above white, so the picture was white or nearly (a white background,
// blown highlights), and a restoration that smooths across their edges only greys them.
// Null where fewer than one pixel in fifty is white.
std::shared_ptr<const std::vector<JpegCells::Run>> clippedWhite(const std::uint8_t* rgb, int width, int height);

// The cells of a JPEG file when they describe `rgb`, the pixels taken from it
// (interleaved 8-bit RGB, width x height): projecting its plain decode must move it by
// almost nothing. None otherwise, as for pixels that are not the file's own decode
// (turned, cropped or resized since).
std::optional<JpegCells> cellsFor(const std::vector<unsigned char>& file, const std::uint8_t* rgb, int width,
                                  int height);

// cellsFor with the file's cells already read (readJpegCells): the same answer.
std::optional<JpegCells> cellsFor(JpegCells read, const std::uint8_t* rgb, int width, int height);

// The part of a decode that tells whether a file's cells describe it (a band of rows
// across the middle), copied: with it the answer can be had after the decode has changed.
struct DecodeBand {
  int width = 0;  // the decode's
  int height = 0;
  int top = 0;  // the band's rows
  int rows = 0;
  std::vector<std::uint8_t> rgb;
};
DecodeBand decodeBand(const std::uint8_t* rgb, int width, int height);

// cellsFor on the band of a decode: the same answers.
std::optional<JpegCells> cellsFor(const std::vector<unsigned char>& file, const DecodeBand& band);
std::optional<JpegCells> cellsFor(JpegCells read, const DecodeBand& band);

// Cells for pixels that show JPEG compression without the file: the standard tables at
// the estimated quality, on the blocks from the first whole MCU at (mcuX, mcuY) to the
// right and bottom edges with the sampling given (code 0 4:4:4, 1 4:2:2, 2 4:2:0), each
// coefficient's cell the one its pixels' value lies in (in a block an edge cuts, the
// nearest the pixels it has allow); subsampled colour decoded with smooth upsampling
// (`smoothUpsampling`) is taken back to the decoder's samples first. Where the decoder
// clipped samples, the cells are those of the values beyond; with `clipMargin`, samples
// that close to the ends count as clipped (a later save moved them off). With
// `decoderOutput` (and no margin) the pixels are taken as a decoder's own output, which
// clipped Y, Cb and Cr before it made R, G and B: pixels whose Y, Cb or Cr lies at an end
// count as clipped there too. None when no whole MCU fits.
std::optional<JpegCells> cellsFromPixels(int quality, int samplingCode, bool smoothUpsampling, int mcuX, int mcuY,
                                         bool grey, const std::uint8_t* rgb, int width, int height,
                                         float clipMargin = 0.f, bool decoderOutput = true);

// Whether colour offCentres (of Cb and Cr) say the pixels lie anywhere in their cells
// alike: within 0.01 of the 0.25 of values spread evenly, where the pixels the cells
// describe give 0.23 at most (on thirteen photographs first saved at 4:2:0 at 32 to 88
// and re-saved at 95) and colour first saved at 4:4:4 a median of 0.26.
bool colourSpreadEvenly(float cbOffCentre, float crOffCentre);

// The offCentre of the Cb and Cr cells that cellsFromPixels would give (before working
// out clipped samples), over a quarter of the MCU rows across the middle of pictures of
// more than 64; -1 where none lies outside the zero cells or no whole MCU fits.
std::array<float, 2> colourOffCentres(int quality, int samplingCode, bool smoothUpsampling, int mcuX, int mcuY,
                                      const std::uint8_t* rgb, int width, int height);

// For each quality given, offCentre of the luma cells cellsFromPixels would give on the
// grid from (mcuX, mcuY), over every fourth row of whole blocks (no clipping worked out).
// -1 where no coefficient lies outside the zero cells.
std::vector<float> lumaOffCentres(const std::vector<int>& qualities, int mcuX, int mcuY, const std::uint8_t* rgb,
                                  int width, int height);

}  // namespace qvcli
