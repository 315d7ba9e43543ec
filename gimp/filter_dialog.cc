#include "gimp/filter_dialog.h"

#include <libgimp/gimpui.h>

#include <exception>
#include <optional>
#include <string>

#include "cli/settings_table.h"
#include "gimp/drawable_region.h"
#include "gimp/procedures.h"

namespace qvgimp {
namespace {

struct Dialog {
  gint32 drawable = -1;
  FilterValues* values = nullptr;
  // The JPEG history of the whole area the filter works on: the preview shows the
  // settings chosen for it.
  qvcli::QualityEstimate estimate;
  bool keptSettings = false;
  GtkWidget* preview = nullptr;
  GtkObject* strength = nullptr;
  GtkWidget* automatic = nullptr;
  GtkWidget* basis = nullptr;
  GtkWidget* presetDescription = nullptr;
};

void showChoice(Dialog* d) {
  const bool automatic = d->values->automatic();
  gimp_scale_entry_set_sensitive(d->strength, !automatic);
  FilterValues v = *d->values;
  v.strength = -1.f;
  const FilterPlan plan = planFilter(d->estimate, d->keptSettings, v);
  gtk_label_set_text(GTK_LABEL(d->basis), describeAutomatic(plan, v.command).c_str());
  // The slider shows the automatic strength while it is in force.
  if (automatic) gtk_adjustment_set_value(GTK_ADJUSTMENT(d->strength), plan.strength(v.command));
  if (d->presetDescription) {
    gtk_label_set_text(GTK_LABEL(d->presetDescription), qvcli::kEnhancePresets[d->values->preset].description);
  }
}

void updatePreview(GimpPreview* preview, Dialog* d) {
  gint x, y, w, h;
  gimp_preview_get_position(preview, &x, &y);
  gimp_preview_get_size(preview, &w, &h);
  if (w < 1 || h < 1) return;
  // The preview is worked in 8 bits, with the settings chosen for the whole area and no
  // quantisation cells (they belong to the area's block grid).
  // Nothing may leave for GTK's C code: a preview that fails is not drawn.
  try {
    qvcli::Raster shown = readRegion(d->drawable, GeglRectangle{x, y, w, h}, 8);
    FilterPlan plan = planFilter(d->estimate, d->keptSettings, *d->values);
    plan.keepWithinCells = false;
    if (runFilter(&shown, plan, d->values->command, [](double) { return true; }) == 1) {
      gimp_preview_draw_buffer(preview, shown.narrow.data(), w * shown.channels);
    }
  } catch (const std::exception& e) {
    g_message("JPEG filter preview: %s", e.what());
  }
}

void onStrength(GtkAdjustment* adjustment, Dialog* d) {
  if (d->values->automatic()) return;  // the slider shows the automatic choice
  d->values->strength = static_cast<float>(gtk_adjustment_get_value(adjustment));
  gimp_preview_invalidate(GIMP_PREVIEW(d->preview));
}

void onAutomatic(GtkToggleButton* button, Dialog* d) {
  d->values->strength = gtk_toggle_button_get_active(button)
                            ? -1.f
                            : static_cast<float>(gtk_adjustment_get_value(GTK_ADJUSTMENT(d->strength)));
  showChoice(d);
  gimp_preview_invalidate(GIMP_PREVIEW(d->preview));
}

void onPreset(GtkComboBox* combo, Dialog* d) {
  d->values->preset = gtk_combo_box_get_active(combo);
  showChoice(d);
  gimp_preview_invalidate(GIMP_PREVIEW(d->preview));
}

void onSetting(GtkAdjustment* adjustment, float* field) {
  *field = static_cast<float>(gtk_adjustment_get_value(adjustment));
}

GtkObject* addScale(GtkWidget* table, int row, const char* label, const qvcli::SettingInfo& s, float value) {
  return gimp_scale_entry_new(GTK_TABLE(table), 0, row, label, 200, 6, value, s.min, s.max, 0.01, 0.1, 2, TRUE, 0, 0,
                              qvcli::settingHelp(s).c_str(), nullptr);
}

}  // namespace

bool runFilterDialog(gint32 image, gint32 drawable, FilterValues* values) {
  gimp_ui_init("qvimorvik", FALSE);
  Dialog d;
  d.drawable = drawable;
  d.values = values;
  GeglRectangle area;
  const std::optional<qvcli::JpegFacts> kept = keptJpegSettings(image);
  d.keptSettings = kept.has_value();
  if (filterArea(drawable, &area))
    d.estimate = estimateRegion(readRegion(drawable, area, processingDepth(drawable)), kept);
  const bool enhance = values->command == Command::kEnhance;

  GtkWidget* dialog =
      gimp_dialog_new(enhance ? "JPEG Artifact Removal" : "JPEG Deblock", "qvimorvik", nullptr, GtkDialogFlags(0),
                      gimp_standard_help_func, enhance ? kEnhanceProcedure : kDeblockProcedure, "_Cancel",
                      GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_alternative_button_order(GTK_DIALOG(dialog), GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient(GTK_WINDOW(dialog));

  GtkWidget* box = gtk_vbox_new(FALSE, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);

  // A preview larger than GIMP's default of 200 pixels: artifacts are small.
  gtk_rc_parse_string(
      "style \"qvimorvik-preview\" { GimpPreview::size = 340 }\n"
      "widget_class \"*GimpDrawablePreview\" style \"qvimorvik-preview\"\n");
  d.preview = gimp_drawable_preview_new_from_drawable_id(drawable);
  gtk_box_pack_start(GTK_BOX(box), d.preview, TRUE, TRUE, 0);
  g_signal_connect(d.preview, "invalidated", G_CALLBACK(updatePreview), &d);

  GtkWidget* table = gtk_table_new(enhance ? 3 : 4, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 6);
  gtk_box_pack_start(GTK_BOX(box), table, FALSE, FALSE, 0);
  int row = 0;
  if (enhance) {
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const qvcli::PresetInfo& p : qvcli::kEnhancePresets)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), p.name);
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), values->preset);
    gimp_table_attach_aligned(GTK_TABLE(table), 0, row++, "_Preset:", 0.0, 0.5, combo, 2, FALSE);
    d.presetDescription = gtk_label_new("");
    gtk_misc_set_alignment(GTK_MISC(d.presetDescription), 0.0, 0.5);
    gtk_table_attach(GTK_TABLE(table), d.presetDescription, 1, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    ++row;
    g_signal_connect(combo, "changed", G_CALLBACK(onPreset), &d);
  }
  const float shownStrength = values->automatic() ? static_cast<float>(qvcli::kStrength.natural) : values->strength;
  d.strength = addScale(table, row++, "_Strength:", qvcli::kStrength, shownStrength);
  g_signal_connect(d.strength, "value-changed", G_CALLBACK(onStrength), &d);
  d.automatic = gtk_check_button_new_with_mnemonic("_Automatic");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d.automatic), values->automatic());
  gtk_table_attach(GTK_TABLE(table), d.automatic, 1, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  ++row;
  g_signal_connect(d.automatic, "toggled", G_CALLBACK(onAutomatic), &d);
  d.basis = gtk_label_new("");
  gtk_misc_set_alignment(GTK_MISC(d.basis), 0.0, 0.5);
  gtk_label_set_line_wrap(GTK_LABEL(d.basis), TRUE);
  gtk_box_pack_start(GTK_BOX(box), d.basis, FALSE, FALSE, 0);
  if (!enhance) {
    GtkObject* sharpen = addScale(table, row++, "S_harpen:", qvcli::kSharpen, values->sharpen);
    g_signal_connect(sharpen, "value-changed", G_CALLBACK(onSetting), &values->sharpen);
    g_signal_connect_swapped(sharpen, "value-changed", G_CALLBACK(gimp_preview_invalidate), d.preview);
    GtkObject* grain = addScale(table, row++, "_Grain:", qvcli::kGrain, values->grain);
    g_signal_connect(grain, "value-changed", G_CALLBACK(onSetting), &values->grain);
    g_signal_connect_swapped(grain, "value-changed", G_CALLBACK(gimp_preview_invalidate), d.preview);
  }
  showChoice(&d);
  gtk_widget_show_all(dialog);
  const bool ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  return ok;
}

}  // namespace qvgimp
