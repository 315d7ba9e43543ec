// Fuzzes qvmorvik's image readers (JPEG, PNG, TIFF, PNM) from bytes: malformed input must
// give an ImageError, never a crash; a small image read is written in each format with its
// metadata and read back; a JPEG's quantisation cells are read and used too. The same
// bytes read as a TIFF directory must write out as an Exif block that reads back alike.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/image_file.h"
#include "cli/jpeg_cells.h"
#include "cli/library_host.h"
#include "cli/tiff_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = (qvcli::setPixelLimit(4u << 20), true);
  (void)limited;
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    const qvcli::Raster r = qvcli::decodeImage(bytes);
    if ((r.depth == 16 ? r.wide.size() : r.narrow.size()) != r.sampleCount()) __builtin_trap();
    if (r.width <= 64 && r.height <= 64) {
      // The metadata read, whatever it holds, writes out in every format and reads back.
      for (const char* format : {"jpeg", "png", "tiff"}) {
        qvcli::WriteOptions options;
        options.format = format;
        std::vector<std::string> warnings;
        const qvcli::Raster back = qvcli::decodeImage(qvcli::encodeImage(r, options, &warnings));
        if (back.width != r.width || back.height != r.height) __builtin_trap();
      }
    }
    if (r.jpeg.present && !r.hasAlpha()) {
      // A JPEG that decodes has cells that describe its own decode, or none that can be used.
      qvcli::RgbBuffer rgb = qvcli::toLibrary(r);
      if (const auto cells = qvcli::cellsFor(bytes, rgb.narrow.data(), rgb.width, rgb.height)) {
        qvcli::projectOntoCells(*cells, rgb.narrow.data());
      }
    }
  } catch (const qvcli::ImageError&) {
  }
  const qvcli::TiffDirectory directory = qvcli::readFirstDirectory(data, size);
  const std::vector<std::uint8_t> block = qvcli::exifBlock(directory);
  if (qvcli::readFirstDirectory(block.data(), block.size()).size() != directory.size()) __builtin_trap();
  return 0;
}
