/*
 * Declares two procedures to GIMP, turns call arguments or remembered bytes into filter values,
 * and runs the filter on a drawable. Both sources of values go through rangeError before use.
 * applyFilter copies the selected area into a raster, plans from the kept JPEG facts and an
 * estimate of the pixels, and filters in memory. The shadow buffer is written and merged only
 * after the filter returns 1, so a run that ends earlier leaves the drawable as it was.
 */
#include "gimp/procedures.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <vector>

#include "cli/settings_table.h"
#include "cli/stage_clock.h"
#include "gimp/drawable_region.h"
#include "gimp/jpeg_parasite.h"

namespace qvgimp {
namespace {

const char* procedureOf(Command c) { return c == Command::kEnhance ? kEnhanceProcedure : kDeblockProcedure; }

// What gimp_set_data keeps between runs: plain data only.
struct StoredValues {
  // lastValues recognises a stored block by its size, so a new layout of the same size would be
  // read as the old one, with only rangeError to catch it. The preset is an index into
  // kEnhancePresets, so reordering that table changes what a remembered value selects.
  gint32 preset;
  gfloat strength;  // negative: automatic
  gfloat sharpen;
  gfloat grain;
};

std::string presetList() {
  std::string names;
  for (const qvcli::PresetInfo& p : qvcli::kEnhancePresets) names += std::string(names.empty() ? "" : ", ") + p.name;
  return names;
}

}  // namespace

// Parameter definitions with their texts: libgimp reads them while it installs a procedure.
class ParamList {
 public:
  // These three come first in both procedures because runProcedure reads them at indices 0 to 2;
  // the settings therefore start at index 3.
  ParamList() {
    add(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }");
    add(GIMP_PDB_IMAGE, "image", "Input image");
    add(GIMP_PDB_DRAWABLE, "drawable", "Input drawable");
  }
  void add(GimpPDBArgType type, const std::string& name, const std::string& description) {
    // The definitions hold bare pointers into these strings. Appending to a deque leaves its
    // elements where they are, whereas a growing vector would move them, and short strings keep
    // their characters inside the object.
    text_.push_back(name);
    gchar* n = text_.back().data();
    text_.push_back(description);
    defs_.push_back(GimpParamDef{type, n, text_.back().data()});
  }
  // A setting of the table, with its range.
  void add(const qvcli::SettingInfo& s, const std::string& extra = "") {
    std::string help = qvcli::settingHelp(s) + extra;
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
    add(GIMP_PDB_FLOAT, s.option, help);
  }
  int count() const { return static_cast<int>(defs_.size()); }
  // The pointer holds until the next add, which may move the definitions, so fetch it after the
  // last one.
  const GimpParamDef* defs() const { return defs_.data(); }

 private:
  std::deque<std::string> text_;  // stable addresses
  std::vector<GimpParamDef> defs_;
};

void installProcedures() {
  // The order of the add calls fixes the argument positions that valuesFromArguments reads: 3 + 2
  // = 5 for enhance and 3 + 3 = 6 for deblock. A setting added here needs its index and the count
  // changed there too.
  ParamList enhanceArgs;
  enhanceArgs.add(GIMP_PDB_STRING, "preset", "One of " + presetList());
  enhanceArgs.add(qvcli::kStrength, ", or -1 for automatic");
  ParamList deblockArgs;
  deblockArgs.add(qvcli::kStrength, ", or -1 for automatic");
  deblockArgs.add(qvcli::kSharpen);
  deblockArgs.add(qvcli::kGrain);
  gimp_install_procedure(kEnhanceProcedure, "Remove JPEG artifacts and enhance",
                         "Removes JPEG blocking and ringing, then denoises luma and colour, sharpens with colour-edge "
                         "alignment and adds saturation and grain as the preset says. An automatic strength comes "
                         "from the JPEG settings GIMP kept from the file, else from the JPEG history of the pixels.",
                         "qvimorvik30", "qvimorvik30", "2026", "JPEG Artifact Removal...", "RGB*, GRAY*", GIMP_PLUGIN,
                         enhanceArgs.count(), 0, enhanceArgs.defs(), nullptr);
  gimp_install_procedure(kDeblockProcedure, "Remove JPEG blocking and ringing",
                         "Removes JPEG blocking and ringing by shift-averaged recompression; optionally sharpens and "
                         "adds film grain. An automatic strength comes from the JPEG settings GIMP kept from the "
                         "file, else from the JPEG history of the pixels.",
                         "qvimorvik30", "qvimorvik30", "2026", "JPEG Deblock...", "RGB*, GRAY*", GIMP_PLUGIN,
                         deblockArgs.count(), 0, deblockArgs.defs(), nullptr);
  // A menu entry refers to its procedure by name, so the procedures are installed first.
  gimp_plugin_menu_register(kEnhanceProcedure, "<Image>/Filters/Enhance");
  gimp_plugin_menu_register(kDeblockProcedure, "<Image>/Filters/Enhance");
}

std::optional<FilterValues> valuesFromArguments(Command c, gint nparams, const GimpParam* params, std::string* error) {
  FilterValues v;
  v.command = c;
  if (nparams != (c == Command::kEnhance ? 5 : 6)) {
    *error = std::string(procedureOf(c)) + " takes " + (c == Command::kEnhance ? "5" : "6") + " arguments";
    return std::nullopt;
  }
  if (c == Command::kEnhance) {
    const char* name = params[3].data.d_string;
    v.preset = -1;
    for (int i = 0; i < qvcli::kEnhancePresetCount; ++i) {
      // A null name matches nothing and leaves the preset at -1, which is reported below as
      // unknown.
      if (name && std::strcmp(name, qvcli::kEnhancePresets[i].name) == 0) v.preset = i;
    }
    if (v.preset < 0) {
      *error = "unknown preset '" + std::string(name ? name : "") + "': one of " + presetList();
      return std::nullopt;
    }
    // The double is narrowed to float before rangeError runs, so the check sees the very value the
    // filter will use. Sharpen and grain keep their defaults for this command.
    v.strength = static_cast<float>(params[4].data.d_float);
  } else {
    v.strength = static_cast<float>(params[3].data.d_float);
    v.sharpen = static_cast<float>(params[4].data.d_float);
    v.grain = static_cast<float>(params[5].data.d_float);
  }
  *error = rangeError(v);
  // An empty message means the values are in range, so success also clears whatever *error held
  // before.
  if (!error->empty()) return std::nullopt;
  return v;
}

FilterValues lastValues(Command c) {
  FilterValues v;
  v.command = c;
  StoredValues stored{};
  // gimp_get_data copies the whole stored block into the buffer, so its size must be compared
  // first; a longer block would overrun the struct.
  if (gimp_get_data_size(procedureOf(c)) == sizeof stored && gimp_get_data(procedureOf(c), &stored)) {
    v.preset = stored.preset;
    v.strength = stored.strength;
    v.sharpen = stored.sharpen;
    v.grain = stored.grain;
    if (!rangeError(v).empty()) v = FilterValues{c};  // from another version: start afresh
  }
  return v;
}

// Each command stores under its own procedure name, so the two keep separate values.
void rememberValues(const FilterValues& v) {
  const StoredValues stored{v.preset, v.strength, v.sharpen, v.grain};
  gimp_set_data(procedureOf(v.command), &stored, sizeof stored);
}

std::optional<qvcli::JpegFacts> keptJpegSettings(gint32 image) {
  GimpParasite* parasite = gimp_image_get_parasite(image, "jpeg-settings");
  if (!parasite) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(gimp_parasite_data(parasite));
  // The data pointer leads into the parasite, so the facts are parsed before it is freed. The
  // parasite is this caller's own copy and must be freed even when parsing yields nullopt.
  std::optional<qvcli::JpegFacts> facts =
      factsFromJpegSettings(data, static_cast<std::size_t>(gimp_parasite_data_size(parasite)));
  gimp_parasite_free(parasite);
  return facts;
}

bool filterArea(gint32 drawable, GeglRectangle* area) {
  gint x, y, w, h;
  // Without a selection this gives the whole drawable. The coordinates are relative to the
  // drawable, not the image, and *area is left alone on failure.
  if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h)) return false;
  *area = GeglRectangle{x, y, w, h};
  return true;
}

int applyFilter(gint32 image, gint32 drawable, const FilterValues& v) {
  GeglRectangle area;
  if (!filterArea(drawable, &area)) return 1;  // nothing selected in this drawable: nothing to do
  qvcli::StageClock clock;
  gimp_progress_init(v.command == Command::kEnhance ? "JPEG artifact removal" : "JPEG deblocking");
  qvcli::Raster region = readRegion(drawable, area, processingDepth(drawable));
  clock.lap("read");
  const std::optional<qvcli::JpegFacts> kept = keptJpegSettings(image);
  // The kept facts go into the estimate, and the flag tells the planner whether there were any.
  const FilterPlan plan = planFilter(estimateRegion(region, kept), kept.has_value(), v);
  clock.lap("history");
  const int result = runFilter(
      &region, plan, v.command,
      [](double done) {
        gimp_progress_update(done);
        return true;  // GIMP stops a plug-in whose progress is cancelled; nothing is merged then
      },
      &clock);
  // Cancellation (0) and failures leave here, before anything reaches the shadow buffer.
  if (result != 1) return result;
  writeShadow(drawable, area, region);
  clock.lap("write");
  gimp_progress_update(1.0);
  // TRUE makes the merge an undo step. The update after it marks the area for redrawing; the
  // displays are flushed by runProcedure.
  gimp_drawable_merge_shadow(drawable, TRUE);
  gimp_drawable_update(drawable, area.x, area.y, area.width, area.height);
  clock.lap("merge");
  // The stages' times, as qvmorvik -v gives them, for whoever measures the plug-in.
  if (g_getenv("QVIMORVIK_STAGES")) g_printerr("qvimorvik: %s\n", clock.summary().c_str());
  return 1;
}

}  // namespace qvgimp
