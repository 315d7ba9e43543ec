// What the plug-in's two procedures do to the pixels of a region, with no GIMP in sight:
// the JPEG history (the settings GIMP kept from the file, and the pixels), the settings
// qvmorvik would choose for the same pixels, the library call and the quantisation cells.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/jpeg_quality.h"
#include "cli/library_host.h"
#include "cli/raster.h"
#include "cli/stage_clock.h"

namespace qvgimp {

enum class Command { kDeblock, kEnhance };

// A procedure's arguments, and the dialog's values.
struct FilterValues {
  Command command = Command::kEnhance;
  int preset = 0;         // index into kEnhancePresets (enhance)
  float strength = -1.f;  // 0..1, or negative for automatic
  float sharpen = 1.f;    // deblock
  float grain = 0.f;      // deblock
  bool automatic() const { return strength < 0.f; }
};

// What is wrong with the values, for a caller's error message; empty when nothing is.
std::string rangeError(const FilterValues& v);

// The settings a region is processed with.
struct FilterPlan {
  qvcli::QualityEstimate estimate;
  bool keptSettings = false;  // the estimate read the settings GIMP kept from the JPEG file
  qvcli::DeblockSettings deblock;
  qvcli::EnhanceSettings enhance;
  float cellsFraction = 1.f;    // the part of each quantisation cell the result is kept in
  bool keepWithinCells = true;  // 8-bit results only; off for a part of the area (a preview)
  float strength(Command c) const { return c == Command::kDeblock ? deblock.strength : enhance.strength; }
};

// The JPEG history of a region from `kept` (the facts of the JPEG file the image was
// opened from, if GIMP kept them) and its pixels, as qvmorvik estimates it.
qvcli::QualityEstimate estimateRegion(const qvcli::Raster& region, const std::optional<qvcli::JpegFacts>& kept);

// The settings chosen for that history as qvmorvik chooses them.
FilterPlan planFilter(const qvcli::QualityEstimate& estimate, bool keptSettings, const FilterValues& v);

// One line for the dialog: the strength an automatic choice takes and what it rests on.
std::string describeAutomatic(const FilterPlan& plan, Command c);

// Processes the region in place: grey as RGB and written back grey, alpha kept, 8-bit
// results kept within the quantisation cells of the estimated history. `progress` gets
// the fraction done and returns false to cancel. Returns the export's result: 1 done;
// 0 cancelled or negative failed, and the region is then not to be used. `clock`, when
// given, gets the stages: "cells read", "library" and "cells".
[[nodiscard]] int runFilter(qvcli::Raster* region, const FilterPlan& plan, Command c,
                            const std::function<bool(double)>& progress, qvcli::StageClock* clock = nullptr);

}  // namespace qvgimp
