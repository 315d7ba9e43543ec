// Fuzzes qvmorvik's image readers (JPEG, PNG, TIFF, PNM) from bytes: malformed input must
// give an ImageError, never a crash; a JPEG's quantisation cells are read and used too. Every
// picture that decodes (up to a quarter of a megapixel) then goes the way of qvmorvik's
// inputs: its JPEG history from the file and its pixels, the settings calibrated for it,
// and the cells chosen for each command, kept to. The same bytes read as a TIFF directory
// must write out as an Exif block that reads back alike.
#include <cstdint>
#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/cells_choice.h"
#include "cli/image_file.h"
#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"
#include "cli/library_host.h"
#include "cli/tiff_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = (qvcli::setPixelLimit(4u << 20), true);
  (void)limited;
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    const qvcli::Raster r = qvcli::decodeImage(bytes);
    if ((r.depth == 16 ? r.wide.size() : r.narrow.size()) != r.sampleCount()) __builtin_trap();
    if (r.jpeg.present && !r.hasAlpha()) {
      // A JPEG that decodes has cells that describe its own decode, or none that can be used.
      qvcli::RgbBuffer rgb = qvcli::toLibrary(r);
      if (const auto cells = qvcli::cellsFor(bytes, rgb.narrow.data(), rgb.width, rgb.height)) {
        qvcli::projectOntoCells(*cells, rgb.narrow.data());
      }
    }
    if (static_cast<std::size_t>(r.width) * r.height <= (1u << 18)) {
      const qvcli::QualityEstimate e = qvcli::estimateQuality(r);
      const qvcli::CalibratedSettings c = qvcli::calibratedFor(e);
      const qvcli::RgbBuffer decoded = qvcli::toLibrary(r, true);
      for (const qvcli::CellsFor use : {qvcli::CellsFor::kDeblock, qvcli::CellsFor::kEnhance}) {
        const qvcli::CellsChoice choice = qvcli::chooseCells(r.jpeg.file.get(), e, decoded.narrow.data(), r.width,
                                                             r.height, r.isGrey(), nullptr, use);
        if (choice.cells) {
          auto kept = decoded.narrow;
          qvcli::projectOntoCells(*choice.cells, kept.data(),
                                  use == qvcli::CellsFor::kEnhance ? c.cells : c.deblockCells);
        }
      }
    }
  } catch (const qvcli::ImageError&) {
  }
  const qvcli::TiffDirectory directory = qvcli::readFirstDirectory(data, size);
  const std::vector<std::uint8_t> block = qvcli::exifBlock(directory);
  if (qvcli::readFirstDirectory(block.data(), block.size()).size() != directory.size()) __builtin_trap();
  return 0;
}
