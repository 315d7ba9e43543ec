// Which quantisation cells a restored image is kept within: a JPEG file's own when they
// describe its pixels and the file is not a re-save of a lower quality; otherwise, for
// pixels that show JPEG compression, the cells their estimated history gives (for a
// re-save whose colour the file's cells tell, QualityEstimate::fileColourCells, its luma's
// with the file's colour cells).
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"

namespace qvcli {

// Whose result the cells keep. Under a re-save whose colour the file's cells tell
// (QualityEstimate::fileColourCells), enhance's is kept within the earlier luma's cells
// and the file's colour cells (close to the earlier quality, or from
// kFileColourEnhanceQuality up), deblock's within the file's own: where deblock leaves the
// pixels as they are, the earlier luma's cells would only snap them to a lattice read
// from the pixels, which costs where that is read a quality or two off.
enum class CellsFor { kDeblock, kEnhance };

struct CellsChoice {
  std::optional<JpegCells> cells;
  std::string why;  // for a person: which cells, or why none
};

// A JPEG file's cells read on a thread of its own while the caller goes on (with the
// JPEG history of the pixels, say): reading them is one thread's work for the decoder.
// Its end waits for the read.
class CellsReadAhead {
 public:
  CellsReadAhead() = default;
  // Starts the read of `file`.
  explicit CellsReadAhead(std::shared_ptr<const std::vector<unsigned char>> file);
  CellsReadAhead(CellsReadAhead&&) = default;
  CellsReadAhead& operator=(CellsReadAhead&&) = default;
  ~CellsReadAhead();
  // The cells read, once; none when the read failed or never started.
  std::optional<JpegCells> take();
  // Whether a read was started and not yet taken: it holds a thread meanwhile.
  bool reading() const { return read_.valid(); }

 private:
  std::future<std::optional<JpegCells>> read_;
};

// `file` is the JPEG file the pixels were decoded from, or null; `rgb` the plain decode
// (interleaved 8-bit RGB, width x height); `grey` when the picture has no colour.
// `ahead`, when given, may hold the file's cells read already. `restored`: whether the
// command changed the pixels (deblock at strength 0, without sharpening or grain, does
// not). A re-save that deblock left as it is gets the file's own cells where it was
// cropped between the saves (its earlier history off the file's MCUs) or its colour lies
// anywhere in the earlier history's colour cells alike (JpegCells offCentre); where its
// colour shows only the file's steps (colourShowsOnlyTheFile), none below
// kDeblockFileCellsQuality and the file's own from there up.
CellsChoice chooseCells(const std::vector<unsigned char>* file, const QualityEstimate& estimate,
                        const std::uint8_t* rgb, int width, int height, bool grey, CellsReadAhead* ahead = nullptr,
                        CellsFor use = CellsFor::kEnhance, bool restored = true);

// chooseCells in two steps, so that a file's cells still being read ahead need not be
// waited for before the pixels change (while the library works on them): made on the
// plain decode (of which it copies what the choice still needs), taken when the cells
// are wanted. The same choice.
class CellsChoiceLater {
 public:
  CellsChoiceLater(const std::vector<unsigned char>* file, const QualityEstimate& estimate, const std::uint8_t* rgb,
                   int width, int height, bool grey, CellsReadAhead* ahead, CellsFor use, bool restored = true);
  // The choice, once.
  CellsChoice take();

 private:
  const std::vector<unsigned char>* file_ = nullptr;
  CellsReadAhead* ahead_ = nullptr;  // the file's cells being read, to be checked against band_
  DecodeBand band_;
  CellsChoice choice_;  // the choice made at once, where nothing was left to read
  // For a picture mostly clipped, the cells its pixels show, should the file's not
  // describe it.
  std::optional<JpegCells> clipped_;
  std::shared_ptr<const std::vector<JpegCells::Run>> white_;  // the plain decode's white
};

}  // namespace qvcli
