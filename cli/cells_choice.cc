// The choice of cells, shared by qvmorvik and the host library.
#include "cli/cells_choice.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/resave_cells.h"

namespace qvcli {
namespace {

constexpr const char* kFileCells = "the file's quantisation cells";
constexpr const char* kFileCellsDoNotDescribe = "no quantisation cells (the file's do not describe its pixels)";
constexpr const char* kResaveLeftAsDecoded = "no quantisation cells (a re-save left as decoded)";
constexpr const char* kClippedFileCells =
    "the quantisation cells its pixels show at the file's quality (most of the picture is clipped)";

// For a file whose tables hold, of a picture mostly clipped: the cells its pixels show at
// the file's quality, sampling and grid, with the decoder's clipping worked out. Its own
// cells do not describe such a decode (projecting it onto them moves the samples next to
// the clipped ones by levels), and without cells enhance lost up to 0.9 dB there.
std::optional<JpegCells> clippedFileCells(const QualityEstimate& estimate, const std::uint8_t* rgb, int width,
                                          int height, bool grey) {
  if (estimate.basis != Basis::kTables || !estimate.pixels.mostlyClipped || estimate.confidence < 1.0) {
    return std::nullopt;
  }
  return cellsFromPixels(estimate.quality, estimate.samplingCode, true, 0, 0, grey, rgb, width, height);
}

// The file's own cells when they describe the decode `band` holds. Cells read ahead
// answer as a read now would; where none were read, they are read now.
std::optional<JpegCells> fileCells(const std::vector<unsigned char>& file, CellsReadAhead* ahead,
                                   const DecodeBand& band) {
  std::optional<JpegCells> read = ahead ? ahead->take() : std::nullopt;
  return read ? cellsFor(std::move(*read), band) : cellsFor(file, band);
}

// Whether the colour of pixels' cells lies anywhere in them alike (colourSpreadEvenly).
bool colourOffTheCells(const JpegCells& cells) {
  return cells.count == 3 && colourSpreadEvenly(cells.components[1].offCentre, cells.components[2].offCentre);
}

// A save between the first and a re-save moves the first save's steps onto its own finer
// lattice, and the history then reads a few points high (31 or 32 for 30 through 60, 43
// for 40 through 70, 48 for 44 through 74); the pixels still lie clearly nearer the
// centres of the first save's luma cells. Below kRefinedBelowQuality, where a re-save
// alone leaves them near the history's own, the qualities up to kRefinedQualities below
// the history's are weighed.
constexpr int kRefinedBelowQuality = 60;
constexpr int kRefinedQualities = 6;

// Of the history's quality and those below it, the one whose luma cells the pixels lie
// nearest the centres of by a tenth or more (offCentre); the history's own where none
// does.
int centredQuality(const JpegHistory& h, const std::uint8_t* rgb, int width, int height) {
  std::vector<int> qualities;
  for (int q = h.quality; q >= std::max(1, h.quality - kRefinedQualities); --q) qualities.push_back(q);
  const std::vector<float> off = lumaOffCentres(qualities, h.mcuX, h.mcuY, rgb, width, height);
  std::size_t best = 0;
  for (std::size_t i = 1; i < qualities.size(); ++i) {
    if (off[i] >= 0.f && off[best] >= 0.f && off[i] < 0.9f * off[best]) best = i;
  }
  return qualities[best];
}

}  // namespace

CellsReadAhead::CellsReadAhead(std::shared_ptr<const std::vector<unsigned char>> file)
    : read_(std::async(std::launch::async, [file = std::move(file)] { return readJpegCells(*file); })) {}

CellsReadAhead::~CellsReadAhead() {
  if (!read_.valid()) return;
  read_.wait();
}

std::optional<JpegCells> CellsReadAhead::take() {
  if (!read_.valid()) return std::nullopt;
  return read_.get();
}

namespace {

CellsChoice chooseCellsOnly(const std::vector<unsigned char>* file, const QualityEstimate& estimate,
                            const std::uint8_t* rgb, int width, int height, bool grey, CellsReadAhead* ahead,
                            CellsFor use, bool restored) {
  CellsChoice choice;
  // Enhance keeps the file's colour cells under a close re-save, or from
  // kFileColourEnhanceQuality up; deblock wherever the estimate says.
  const bool fileColour = estimate.fileColourCells &&
                          (use == CellsFor::kDeblock || closeToTables(estimate.quality, estimate.tableQuality) ||
                           estimate.quality >= kFileColourEnhanceQuality);
  // A re-save that deblock leaves as it is: the cells alone would change it.
  const bool unrestoredResave = file && use == CellsFor::kDeblock && !restored && estimate.resaved;
  const auto keepFileCells = [&] {
    choice.cells = fileCells(*file, ahead, decodeBand(rgb, width, height));
    choice.why = choice.cells ? kFileCells : kFileCellsDoNotDescribe;
    return std::move(choice);
  };
  const bool earlierOnFileGrid = estimate.pixels.mcuX == 0 && estimate.pixels.mcuY == 0;
  if (unrestoredResave && !closeToTables(estimate.quality, estimate.tableQuality) &&
      (estimate.colourShowsOnlyTheFile || !earlierOnFileGrid)) {
    // A re-save that deblock left as it is, cropped between the saves or with colour that
    // shows only the file's steps: the earlier history's cells, read through the re-save's
    // blocks or at its colour's sampling, would move it off the first decode. Its own
    // cells hold it, but on the earlier grid below kDeblockFileCellsQuality they would
    // round the decode again, so it stays as decoded.
    if (earlierOnFileGrid && estimate.quality < kDeblockFileCellsQuality) {
      choice.why = kResaveLeftAsDecoded;
      return choice;
    }
    return keepFileCells();
  }
  if (file && fileColour) {
    // A re-save a little above the earlier quality, or one whose colour shows only the
    // file's steps: the earlier luma's cells and the file's colour cells (for enhance);
    // the file's own alone for deblock, or if the two cannot be joined.
    const JpegHistory& h = estimate.pixels;
    std::optional<JpegCells> own = fileCells(*file, ahead, decodeBand(rgb, width, height));
    const std::optional<JpegCells> earlier = own && use == CellsFor::kEnhance
                                                 ? cellsFromPixels(h.quality, h.samplingCode, h.smoothUpsampling,
                                                                   h.mcuX, h.mcuY, grey, rgb, width, height, 0.f, false)
                                                 : std::nullopt;
    choice.cells = earlier ? resaveCells(*earlier, *own, rgb) : std::nullopt;
    if (choice.cells) {
      choice.why = "the luma's quantisation cells of the JPEG history its pixels show and the colour's of the file";
      return choice;
    }
    choice.cells = std::move(own);
    choice.why = choice.cells ? kFileCells : kFileCellsDoNotDescribe;
    return choice;
  }
  if (file && !estimate.resaved) {
    choice.cells = fileCells(*file, ahead, decodeBand(rgb, width, height));
    if (choice.cells) {
      choice.why = kFileCells;
      return choice;
    }
    choice.cells = clippedFileCells(estimate, rgb, width, height, grey);
    if (choice.cells) {
      choice.why = kClippedFileCells;
      return choice;
    }
  }
  // Without the file (or with one that does not describe its pixels, or a re-save), the
  // cells are those the pixels show: always where the estimate rests on them, and without
  // the file also where a JPEG's kept settings gave the strength.
  if (estimate.basis == Basis::kPixels || (!file && estimate.pixels.compressed)) {
    const JpegHistory& h = estimate.pixels;
    if (h.quality >= kLosslessQuality) {
      // Left as it is, as a file at that quality is; cells the pixels show at steps of a
      // level or two would only round them again.
      choice.why = "no quantisation cells (the pixels show JPEG quality 98 or above)";
      return choice;
    }
    // Samples a re-save moved off the ends count as clipped where the margin is small
    // beside the steps: cells that put them that far beyond would move the picture by
    // more than a high quality's steps did.
    const auto cellsAt = [&](int quality) {
      const bool movedClipping = h.clippingMoved && standardStep(0, 0, quality) >= 2 * kMovedClipLevels;
      return cellsFromPixels(quality, h.samplingCode, h.smoothUpsampling, h.mcuX, h.mcuY, grey, rgb, width, height,
                             movedClipping ? kMovedClipLevels : 0.f, !estimate.resaved);
    };
    choice.cells = cellsAt(h.quality);
    if (choice.cells && unrestoredResave && colourOffTheCells(*choice.cells)) {
      // A re-save that deblock left as it is, whose colour the earlier history's colour
      // cells do not describe (its samples lie anywhere in them): an earlier colour lost
      // to the re-save's subsampling, as where the colour shows only the file's steps. The
      // file's own cells hold it.
      return keepFileCells();
    }
    if (choice.cells && unrestoredResave && h.quality < kRefinedBelowQuality) {
      // Kept unchanged within the cells of a quality read high, the picture would move off
      // the first decode.
      const int first = centredQuality(h, rgb, width, height);
      if (first != h.quality) choice.cells = cellsAt(first);
    }
    if (choice.cells) {
      choice.why = "the quantisation cells of the JPEG history its pixels show";
      return choice;
    }
  }
  choice.why = file ? kFileCellsDoNotDescribe : "no quantisation cells (no sign of JPEG compression)";
  return choice;
}

}  // namespace

CellsChoice chooseCells(const std::vector<unsigned char>* file, const QualityEstimate& estimate,
                        const std::uint8_t* rgb, int width, int height, bool grey, CellsReadAhead* ahead, CellsFor use,
                        bool restored) {
  CellsChoice choice = chooseCellsOnly(file, estimate, rgb, width, height, grey, ahead, use, restored);
  if (choice.cells) choice.cells->white = clippedWhite(rgb, width, height);
  return choice;
}

CellsChoiceLater::CellsChoiceLater(const std::vector<unsigned char>* file, const QualityEstimate& estimate,
                                   const std::uint8_t* rgb, int width, int height, bool grey, CellsReadAhead* ahead,
                                   CellsFor use, bool restored) {
  // Only a file's own cells may come: where they do not describe the decode, none do (the
  // cells of the pixels' history are for inputs without a file, and for re-saves).
  if (file && !estimate.resaved && ahead && ahead->reading()) {
    file_ = file;
    ahead_ = ahead;
    band_ = decodeBand(rgb, width, height);
    // Worked out now, on the plain decode, in case the file's own cells do not describe it;
    // and its white, for whichever cells are taken.
    clipped_ = clippedFileCells(estimate, rgb, width, height, grey);
    white_ = clippedWhite(rgb, width, height);
    return;
  }
  choice_ = chooseCells(file, estimate, rgb, width, height, grey, ahead, use, restored);
}

CellsChoice CellsChoiceLater::take() {
  if (!ahead_) return std::move(choice_);
  CellsChoice choice;
  choice.cells = fileCells(*file_, std::exchange(ahead_, nullptr), band_);
  choice.why = kFileCells;
  if (!choice.cells) {
    choice.cells = std::move(clipped_);
    choice.why = choice.cells ? kClippedFileCells : kFileCellsDoNotDescribe;
  }
  if (choice.cells) choice.cells->white = white_;
  return choice;
}

}  // namespace qvcli
