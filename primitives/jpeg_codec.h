// Adapter over the baseline JPEG codec (libjpeg-turbo): codes three component planes,
// already converted and downsampled by the caller, through a caller-owned stream buffer
// and decodes them back in place. No colour conversion or resampling happens here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/jpeg_base_tables.h"

namespace qv::prim {

// Sampling factors of the first component; the second and third are always 1 x 1.
enum class JpegSampling { k1x1, k2x1, k2x2 };

// Component plane sizes for an image of width x height: every plane covers whole MCUs,
// so the codec reads and writes only inside them.
struct JpegGeometry {
  int mcuWidth = 8;
  int mcuHeight = 8;
  int width[3] = {0, 0, 0};
  int height[3] = {0, 0, 0};
};
JpegGeometry jpegGeometry(int width, int height, JpegSampling sampling);

// A stream capacity that every baseline stream of this image fits: per block the longest
// Huffman codes with every byte stuffed, plus the headers.
std::size_t jpegStreamBound(int width, int height, JpegSampling sampling);

// Quality scaling of one base table: scale = 5000 / q below 50, else 200 - 2q (q = 0
// keeps the base); entry = (base * scale + 50) / 100, clamped to 1..255.
void jpegScaleTable(const unsigned base[64], int quality, unsigned out[64]);

struct JpegPlanes {
  std::uint8_t* data[3];
  int step[3];
};

// Encodes the planes as a baseline JPEG (accurate integer DCT, Annex K tables scaled by
// quality, table 0 for component 1 and table 1 for components 2 and 3, standard Huffman
// tables) into buffer, then decodes the stream back into the planes. Returns 1 on
// success; 0 when the stream does not fit or the codec fails (the planes may then hold
// part of the decoded data).
int jpegCodeRaw(const JpegPlanes& planes, int width, int height, JpegSampling sampling, int quality,
                unsigned char* buffer, std::size_t capacity);

}  // namespace qv::prim
