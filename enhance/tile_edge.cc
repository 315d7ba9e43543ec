// Edge enhancement of a tile's interior.
#include "enhance/tile_edge.h"

#include "image/float_plane.h"
#include "primitives/plane_ops.h"

namespace qv {

// Builds an enhancer from the settings and hands it to the overload below. Each single radius
// serves both axes, so the filtering is configured alike in x and y.
void edgeEnhanceTile(GIMG<float>* const planes[3], const EdgeSettings& settings) {
  EnhEdge edge(settings.radius, settings.radius, 0.01f);
  edge.baseGain = settings.baseGain;
  edge.adaptiveGain = settings.adaptiveGain;
  edge.alignSigmaX = edge.alignSigmaY = settings.alignRadius;
  edge.alignThreshold = settings.alignThreshold;
  edge.chromaSigmaX = edge.chromaSigmaY = settings.chromaRadius;
  edgeEnhanceTile(planes, edge);
}

void edgeEnhanceTile(GIMG<float>* const planes[3], EnhEdge& edge) {
  const int w = planes[0]->width, h = planes[0]->height;
  const OwnedFloatPlane copies[3] = {newFloatPlane(w, h), newFloatPlane(w, h), newFloatPlane(w, h)};
  for (int k = 0; k < 3; ++k) {
    if (copies[k])
      prim::copy(prim::viewOf(planes[k]->origin, planes[k]->step, prim::Size{w, h}),
                 prim::viewOf(copies[k].data(), copies[k].step(), prim::Size{w, h}));
  }
  // The enhancer changes the copies, and planes still hold the input until the interior is written
  // back.
  edge.apply(viewOf(copies[0]), viewOf(copies[1]), viewOf(copies[2]));
  // Without this the interior size would be zero or negative; such a small tile keeps all its
  // values.
  if (w <= 6 || h <= 6) return;
  for (int k = 0; k < 3; ++k) {
    // Source and target both start at row 3, column 3. A 100 x 80 tile gets back 94 x 74 samples,
    // columns 3 to 96 and rows 3 to 76.
    prim::copy(copies[k].view().rect(3, 3, w - 6, h - 6),
               prim::viewOf(planes[k]->row(3) + 3, planes[k]->step, prim::Size{w - 6, h - 6}));
  }
}

}  // namespace qv
