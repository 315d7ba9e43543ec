// The per-tile stage of qvMorvikRGB3: artifact removal, then, when asked, sharpening in
// the working colour space, grain and clamping.
#pragma once

#include "api/export_frame.h"
#include "enhance/morvik_rgb.h"

namespace qv {

// Settings after the export's rescaling: sharpen' = (sharpen - 1) / radius + 1 and
// adaptive' likewise.
struct ArtifactSettings {
  float strength = 0.f;
  float sharpen = 1.f;
  float radius = 1.f;
  float adaptiveSharpen = 1.f;
  float grain = 0.f;
};

// JPEG quality of the recompression for a strength: trunc((1 - strength) * 90 + 10.49).
int artifactQuality(float strength);

// Shift-averaged recompression of a tile's R, G, B planes at the quality of `strength`.
void removeArtifacts(GIMG<float>* const planes[3], float strength, prim::JpegSampling sampling, CodedColour colour);

// Processes one tile in place; returns 1.
int artifactTile(GIMG<float>* const planes[3], TileOrigin origin, const ArtifactSettings& s);

}  // namespace qv
