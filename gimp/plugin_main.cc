// The GIMP plug-in: the library's third host. Two procedures under Filters > Enhance,
// "JPEG Artifact Removal..." (qvEnhJpegRGB) and "JPEG Deblock..." (qvMorvikRGB3), each
// with a dialog and live preview, callable from scripts with the same settings.
#include <libgimp/gimp.h>

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli/library_host.h"
#include "cli/runtime_restart.h"
#include "gimp/filter_dialog.h"
#include "gimp/procedures.h"

namespace {

using qvgimp::Command;
using qvgimp::FilterValues;

// The return values of the current call: status, and a message when it failed.
GimpParam gResults[2];
std::string gMessage;

void finish(gint* nreturn, GimpParam** results, GimpPDBStatusType status, const std::string& message = {}) {
  gResults[0].type = GIMP_PDB_STATUS;
  gResults[0].data.d_status = status;
  *nreturn = 1;
  if (status != GIMP_PDB_SUCCESS && !message.empty()) {
    gMessage = message;
    gResults[1].type = GIMP_PDB_STRING;
    gResults[1].data.d_string = const_cast<gchar*>(gMessage.c_str());
    *nreturn = 2;
  }
  *results = gResults;
}

void query() { qvgimp::installProcedures(); }

void runProcedure(const gchar* name, gint nparams, const GimpParam* params, gint* nreturn, GimpParam** results) {
  const Command command = std::strcmp(name, qvgimp::kEnhanceProcedure) == 0 ? Command::kEnhance : Command::kDeblock;
  if (nparams < 3) return finish(nreturn, results, GIMP_PDB_CALLING_ERROR, "too few arguments");
  const auto mode = static_cast<GimpRunMode>(params[0].data.d_int32);
  const gint32 image = params[1].data.d_image;
  const gint32 drawable = params[2].data.d_drawable;
  if (!gimp_item_is_drawable(drawable) || gimp_drawable_is_indexed(drawable)) {
    return finish(nreturn, results, GIMP_PDB_CALLING_ERROR, "the drawable must be an RGB or grey layer or channel");
  }
  // The plug-in needs GEGL's buffers and babl's formats, not GEGL's operations, and its
  // conversions are the plain ones (most often none): loading the operation modules and
  // babl's cache of conversion paths would take longer (1.7 s) than filtering a
  // 12-megapixel photograph.
  g_setenv("GEGL_PATH", "/nonexistent", TRUE);
  g_setenv("BABL_INHIBIT_CACHE", "1", TRUE);
  gegl_init(nullptr, nullptr);

  FilterValues values;
  if (mode == GIMP_RUN_NONINTERACTIVE) {
    std::string error;
    const auto given = qvgimp::valuesFromArguments(command, nparams, params, &error);
    if (!given) return finish(nreturn, results, GIMP_PDB_CALLING_ERROR, error);
    values = *given;
  } else {
    values = qvgimp::lastValues(command);
    if (mode == GIMP_RUN_INTERACTIVE && !qvgimp::runFilterDialog(image, drawable, &values)) {
      return finish(nreturn, results, GIMP_PDB_CANCEL);
    }
  }

  const int result = qvgimp::applyFilter(image, drawable, values);
  if (result != 1) {
    return finish(nreturn, results, result == 0 ? GIMP_PDB_CANCEL : GIMP_PDB_EXECUTION_ERROR,
                  "the library failed: " + qvcli::describeResult(result));
  }
  if (mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
  if (mode == GIMP_RUN_INTERACTIVE) qvgimp::rememberValues(values);
  finish(nreturn, results, GIMP_PDB_SUCCESS);
}

void run(const gchar* name, gint nparams, const GimpParam* params, gint* nreturn, GimpParam** results) {
  // No exception leaves for GIMP's C code.
  try {
    runProcedure(name, nparams, params, nreturn, results);
  } catch (const std::bad_alloc&) {
    finish(nreturn, results, GIMP_PDB_EXECUTION_ERROR, "out of memory");
  } catch (const std::exception& e) {
    finish(nreturn, results, GIMP_PDB_EXECUTION_ERROR, e.what());
  }
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

int main(int argc, char** argv) {
  qvcli::restartWithRuntimeSettings(argv);
  return gimp_main(&PLUG_IN_INFO, argc, argv);
}
