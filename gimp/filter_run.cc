#include "gimp/filter_run.h"

#include <cmath>
#include <cstdio>

#include "cli/calibrated_settings.h"
#include "cli/cells_choice.h"
#include "cli/command_choice.h"
#include "cli/jpeg_cells.h"
#include "cli/settings_table.h"

namespace qvgimp {
namespace {

std::string outOfRange(const qvcli::SettingInfo& s, float value) {
  if (std::isfinite(value) && value >= s.min && value <= s.max) return {};
  char text[160];
  std::snprintf(text, sizeof text, "%s must be in [%g, %g], not %g", s.option, s.min, s.max,
                static_cast<double>(value));
  return text;
}

int reportProgress(int done, int total, void* user) {
  const auto* progress = static_cast<const std::function<bool(double)>*>(user);
  return (*progress)(static_cast<double>(done) / total) ? 1 : 0;
}

}  // namespace

std::string rangeError(const FilterValues& v) {
  if (!std::isfinite(v.strength) || v.strength > 1.f || (v.strength < 0.f && v.strength != -1.f)) {
    char text[120];
    std::snprintf(text, sizeof text, "strength must be in [0, 1], or -1 for automatic, not %g",
                  static_cast<double>(v.strength));
    return text;
  }
  if (v.command == Command::kEnhance) {
    if (v.preset < 0 || v.preset >= qvcli::kEnhancePresetCount) return "unknown preset";
    return {};
  }
  std::string error = outOfRange(qvcli::kSharpen, v.sharpen);
  return error.empty() ? outOfRange(qvcli::kGrain, v.grain) : error;
}

qvcli::QualityEstimate estimateRegion(const qvcli::Raster& region, const std::optional<qvcli::JpegFacts>& kept) {
  return qvcli::estimateQuality(kept ? *kept : qvcli::JpegFacts{}, qvcli::pixelsOf(region));
}

FilterPlan planFilter(const qvcli::QualityEstimate& estimate, bool keptSettings, const FilterValues& v) {
  FilterPlan plan;
  plan.keptSettings = keptSettings;
  plan.estimate = estimate;
  const std::optional<float> strength = v.automatic() ? std::nullopt : std::optional<float>(v.strength);
  const qvcli::CalibratedSettings calibrated = qvcli::calibratedFor(plan.estimate);
  if (v.command == Command::kDeblock) {
    qvcli::DeblockSettings given;
    given.sharpen = v.sharpen;
    given.grain = v.grain;
    plan.deblock = qvcli::chooseDeblock(given, strength, plan.estimate);
    plan.cellsFraction = calibrated.deblockCells;
  } else {
    const qvcli::PresetInfo& preset = qvcli::kEnhancePresets[v.preset];
    plan.enhance = qvcli::chooseEnhance(qvcli::enhanceSettingsFrom(preset.values), v.preset == 0, nullptr, strength,
                                        std::nullopt, plan.estimate);
    plan.cellsFraction = calibrated.cells;
  }
  return plan;
}

std::string describeAutomatic(const FilterPlan& plan, Command c) {
  const qvcli::QualityEstimate& e = plan.estimate;
  char text[200];
  if (e.basis == qvcli::Basis::kNone) {
    std::snprintf(text, sizeof text, "Automatic: strength %.2f, no sign of JPEG compression",
                  static_cast<double>(plan.strength(c)));
  } else {
    const char* from = e.basis == qvcli::Basis::kTables ? "the JPEG settings kept from the file"
                       : e.resaved                      ? "the pixels (the file was saved again)"
                       : plan.keptSettings              ? "the pixels"
                                                        : "the pixels (no JPEG settings kept with the image)";
    std::snprintf(text, sizeof text, "Automatic: strength %.2f for JPEG quality %d, %s, from %s",
                  static_cast<double>(plan.strength(c)), e.quality, e.sampling.c_str(), from);
  }
  return text;
}

int runFilter(qvcli::Raster* region, const FilterPlan& plan, Command c, const std::function<bool(double)>& progress,
              qvcli::StageClock* clock) {
  const auto lap = [clock](const char* stage) {
    if (clock) clock->lap(stage);
  };
  qvcli::RgbBuffer rgb = qvcli::lendToLibrary(region);  // 8-bit RGB: the samples themselves, no copy
  std::optional<qvcli::JpegCells> cells;
  if (rgb.depth == 8 && plan.keepWithinCells) {
    // GIMP holds no file: the cells are those the pixels show.
    cells =
        qvcli::chooseCells(nullptr, plan.estimate, rgb.narrow.data(), rgb.width, rgb.height, region->isGrey()).cells;
  }
  lap("cells read");
  void* user = const_cast<std::function<bool(double)>*>(&progress);  // read only, by reportProgress
  // With every stage off the library is not called, and the pixels stay as they are.
  const bool called =
      c == Command::kDeblock ? qvcli::libraryCalledFor(plan.deblock) : qvcli::libraryCalledFor(plan.enhance);
  if (called) {
    const int result = c == Command::kDeblock ? qvcli::runDeblock(rgb, plan.deblock, reportProgress, user)
                                              : qvcli::runEnhance(rgb, plan.enhance, reportProgress, user);
    if (result != 1) return result;
  }
  lap("library");
  if (cells) qvcli::projectOntoCells(*cells, rgb.narrow.data(), plan.cellsFraction);
  if (called || cells) {
    qvcli::fromLibrary(std::move(rgb), region);
  } else {
    qvcli::unchangedFromLibrary(std::move(rgb), region);
  }
  lap("cells");
  return 1;
}

}  // namespace qvgimp
