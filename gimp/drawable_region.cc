#include "gimp/drawable_region.h"

namespace qvgimp {
namespace {

void* samples(qvcli::Raster& r) {
  return r.depth == 16 ? static_cast<void*>(r.wide.data()) : static_cast<void*>(r.narrow.data());
}

// Releases a GeglBuffer (flushing what was written) however the scope is left.
struct BufferRef {
  GeglBuffer* buffer;
  ~BufferRef() { g_object_unref(buffer); }
};

}  // namespace

int processingDepth(gint32 drawable) {
  return gimp_image_get_precision(gimp_item_get_image(drawable)) == GIMP_PRECISION_U8_GAMMA ? 8 : 16;
}

const Babl* regionFormat(gint32 drawable, int depth) {
  const bool grey = gimp_drawable_is_gray(drawable);
  const bool alpha = gimp_drawable_has_alpha(drawable);
  const char* names[2][2][2] = {{{"R'G'B' u8", "R'G'B'A u8"}, {"R'G'B' u16", "R'G'B'A u16"}},
                                {{"Y' u8", "Y'A u8"}, {"Y' u16", "Y'A u16"}}};
  return babl_format(names[grey][depth == 16][alpha]);
}

qvcli::Raster readRegion(gint32 drawable, const GeglRectangle& area, int depth) {
  qvcli::Raster r;
  r.width = area.width;
  r.height = area.height;
  r.channels = (gimp_drawable_is_gray(drawable) ? 1 : 3) + (gimp_drawable_has_alpha(drawable) ? 1 : 0);
  r.depth = depth;
  r.allocate();
  const BufferRef source{gimp_drawable_get_buffer(drawable)};
  gegl_buffer_get(source.buffer, &area, 1.0, regionFormat(drawable, depth), samples(r), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  return r;
}

void writeShadow(gint32 drawable, const GeglRectangle& area, const qvcli::Raster& raster) {
  const BufferRef shadow{gimp_drawable_get_shadow_buffer(drawable)};
  const void* data = raster.depth == 16 ? static_cast<const void*>(raster.wide.data())
                                        : static_cast<const void*>(raster.narrow.data());
  gegl_buffer_set(shadow.buffer, &area, 0, regionFormat(drawable, raster.depth), data, GEGL_AUTO_ROWSTRIDE);
}

}  // namespace qvgimp
