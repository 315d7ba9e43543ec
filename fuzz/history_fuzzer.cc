// Fuzzes what qvmorvik works out from a picture before the library runs, from bytes that
// decode (up to a quarter of a megapixel): the JPEG history of the file and its pixels,
// the settings calibrated for it, and the cells chosen for each command, kept to. None of
// it may crash or read outside the picture, whatever the pixels and tables hold.
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/cells_choice.h"
#include "cli/image_file.h"
#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"
#include "cli/library_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    qvcli::setPixelLimit(1u << 18);
    // One thread unless told otherwise: on pictures this small a team costs several times
    // the work, and the results do not depend on the threads (the suite checks that, and
    // ThreadSanitizer the teams).
    if (!std::getenv("OMP_NUM_THREADS")) omp_set_num_threads(1);
    return true;
  }();
  (void)once;
  try {
    const qvcli::Raster r = qvcli::decodeImage(std::vector<unsigned char>(data, data + size));
    const qvcli::QualityEstimate e = qvcli::estimateQuality(r);
    const qvcli::CalibratedSettings c = qvcli::calibratedFor(e);
    const qvcli::RgbBuffer decoded = qvcli::toLibrary(r, true);
    for (const qvcli::CellsFor use : {qvcli::CellsFor::kDeblock, qvcli::CellsFor::kEnhance}) {
      const qvcli::CellsChoice choice =
          qvcli::chooseCells(r.jpeg.file.get(), e, decoded.narrow.data(), r.width, r.height, r.isGrey(), nullptr, use);
      if (choice.cells) {
        auto kept = decoded.narrow;
        qvcli::projectOntoCells(*choice.cells, kept.data(),
                                use == qvcli::CellsFor::kEnhance ? c.cells : c.deblockCells);
      }
    }
  } catch (const qvcli::ImageError&) {
  }
  return 0;
}
