// Edge enhancement of a tile: the enhancer runs on copies of the tile's three planes and
// only the interior is copied back, so that the outer three rows and columns keep their
// values.
#pragma once

#include "enhance/enh_edge.h"
#include "image/img.h"

namespace qv {

// What the two pipelines set: sharpening (radius and gains), colour-edge alignment and
// colour smoothing (radii 0: off).
struct EdgeSettings {
  float radius = 1.f;
  float baseGain = 1.f;
  float adaptiveGain = 1.f;
  float alignRadius = 0.f;
  float alignThreshold = 0.f;
  float chromaRadius = 0.f;
};

void edgeEnhanceTile(GIMG<float>* const planes[3], const EdgeSettings& settings);
void edgeEnhanceTile(GIMG<float>* const planes[3], EnhEdge& edge);

}  // namespace qv
