// The four file formats of the command-line host. Each decoder fills a Raster or throws
// ImageError; each encoder returns the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/image_file.h"
#include "cli/raster.h"

namespace qvcli {

// JPEG segments that only JPEG output holds (Raster::jpegSegments): comments, Photoshop's
// resources; the rest are extended XMP's. An Exif block or XMP packet longer than these
// does not fit one segment.
constexpr int kJpegCommentMarker = 0xFE;
constexpr int kJpegPhotoshopMarker = 0xED;
constexpr std::size_t kJpegExifLimit = 65533 - 6;
constexpr std::size_t kJpegXmpLimit = 65533 - 29;
Raster decodeJpeg(const std::vector<unsigned char>& bytes);
// The header's facts alone; not present when the bytes are no readable JPEG.
JpegFacts readJpegFacts(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> encodeJpeg(const Raster& image, int quality, bool subsample);

// The big-endian 32-bit word at p, as PNG stores lengths, CRCs and counts (and ICC
// profiles their header's fields).
inline std::uint32_t bigEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// PNG keeps an XMP packet as the text of an iTXt chunk of this keyword.
constexpr char kPngXmpKeyword[] = "XML:com.adobe.xmp";
// Whether a PNG chunk of this type goes on into PNG output as it stands: text (tEXt,
// zTXt, iTXt) and the colour description without an ICC profile (gAMA, cHRM, sRGB,
// cICP), which do not depend on the samples' depth.
inline bool isCarriedPngChunk(const unsigned char* type) {
  for (const char* t : {"tEXt", "zTXt", "iTXt", "gAMA", "cHRM", "sRGB", "cICP"}) {
    if (std::memcmp(type, t, 4) == 0) return true;
  }
  return false;
}
// Whether it is one of the text chunks.
inline bool isPngTextChunk(const unsigned char* type) {
  return std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iTXt", 4) == 0;
}
Raster decodePng(const std::vector<unsigned char>& bytes);
// level: libdeflate's, 0 (stored) to 12 (smallest, slowest).
// What the writer could not keep is added to *warnings where given.
std::vector<unsigned char> encodePng(const Raster& image, int level = kDefaultPngCompression,
                                     std::vector<std::string>* warnings = nullptr);

Raster decodeTiff(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> encodeTiff(const Raster& image);

Raster decodePnm(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> encodePnm(const Raster& image);

}  // namespace qvcli
