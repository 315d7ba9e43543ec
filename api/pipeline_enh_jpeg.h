// The per-tile stage of qvEnhJpegRGB: artifact removal in YCbCr, then in the centred
// working colour space wavelet denoising, edge enhancement, saturation, grain and clamps.
#pragma once

#include "api/export_frame.h"

namespace qv {

// The fifteen settings of qvEnhJpegRGB, unchanged.
struct EnhanceSettings {
  float strength = 0.f;
  int sampling = 2;
  float lumaStrength = 0.f;
  float lumaNoiseScale = 0.f;
  float sharpen = 1.f;
  float radius = 1.f;
  float adaptiveSharpen = 1.f;
  float guideStrength = 0.f;
  float cbStrength = 0.f;
  float crStrength = 0.f;
  float chromaNoiseScale = 0.f;
  float colourRadius = 0.f;
  float colourThreshold = 0.f;
  float saturation = 1.f;
  float grain = 0.f;
};

class DenoiserPool;

// Processes one tile in place; returns 1. The denoiser comes from `pool` when one is given
// (the export's tiles share one), else it is made for this tile.
int enhanceTile(GIMG<float>* const planes[3], TileOrigin origin, const EnhanceSettings& s,
                DenoiserPool* pool = nullptr);

}  // namespace qv
