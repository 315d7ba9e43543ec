// The plug-in's two procedures in GIMP's procedure database: their names and arguments,
// the values remembered between runs, and applying the filter to a drawable.
#pragma once

#include <libgimp/gimp.h>

#include <optional>
#include <string>

#include "cli/raster.h"
#include "gimp/filter_run.h"

namespace qvgimp {

inline constexpr char kEnhanceProcedure[] = "plug-in-qvimorvik-enhance";
inline constexpr char kDeblockProcedure[] = "plug-in-qvimorvik-deblock";

// Registers both procedures and their menu entries (Filters > Enhance).
void installProcedures();

// The values a procedure runs with: the arguments of a non-interactive call (nullopt and
// *error set when they are missing or out of range), or the last values used.
std::optional<FilterValues> valuesFromArguments(Command c, gint nparams, const GimpParam* params, std::string* error);
FilterValues lastValues(Command c);
void rememberValues(const FilterValues& v);

// The facts of the JPEG file the image was opened from, if GIMP kept them.
std::optional<qvcli::JpegFacts> keptJpegSettings(gint32 image);

// The part of the drawable the filter works on: the selection's bounds within it.
// False when the selection leaves nothing of it.
bool filterArea(gint32 drawable, GeglRectangle* area);

// Runs the filter on the drawable's selected area with GIMP's progress bar and merges the
// result through the selection as one undo step. Returns the export's result (1 done).
int applyFilter(gint32 image, gint32 drawable, const FilterValues& v);

}  // namespace qvgimp
