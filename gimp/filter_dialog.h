// The filter's dialog in GIMP's own widgets: presets (enhance), strength with an
// "Automatic" check box that says what the automatic strength rests on, the command's
// few settings (deblock), and a live preview of the drawable.
#pragma once

#include <libgimp/gimp.h>

#include "gimp/filter_run.h"

namespace qvgimp {

// Shows the dialog for the drawable, starting from *values; true with *values set when
// the user pressed OK.
bool runFilterDialog(gint32 image, gint32 drawable, FilterValues* values);

}  // namespace qvgimp
