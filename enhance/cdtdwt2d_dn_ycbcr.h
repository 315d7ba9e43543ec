// CDTDWT2dDnYCbCr: wavelet denoiser of a luminance and two colour-difference planes.
// Every complex coefficient of levels 0..4 is scaled by clamp(w (|c| - t) / (k t), floor,
// w) with thresholds t from the caller's strengths; colour coefficients keep the larger
// of their own gain and the gain the co-located luminance modulus earns against a guide
// threshold. The lowpass bands are left alone.
#pragma once

#include <memory>

#include "enhance/cdtdwt2d.h"
#include "image/img.h"

namespace qv {

class CDTDWT2dDnYCbCr {
 public:
  // Makes the transforms for width x height with `levels` levels, keeping them when
  // those are already the set-up values: three where a parallel region opened here has
  // more than one thread (the planes are then transformed side by side), else one, which
  // takes the planes in turn and holds a third of the bands. The results are the same.
  void setup(int width, int height, int levels);

  // Denoises the planes in place. Returns kErrPlaneSize when a plane is not width x
  // height, kErrPlanesTooSmall when the planes are smaller than half the transform's
  // padded size (the planes are then left as they were), else kDenoised.
  int denoise(GIMG<float>* y, float lumaStrength, float lumaNoiseScale, GIMG<float>* cb, GIMG<float>* cr,
              float guideStrength, float cbStrength, float crStrength, float chromaNoiseScale);

  int width = 0;
  int height = 0;
  int levels = 0;
  std::unique_ptr<CDTDWT2d> transforms[3];  // [1] and [2] only side by side
  float lumaRampWidth = 2.5f;
  float chromaRampWidth = 2.5f;
  float lumaFloor = 0.1f;
  float chromaFloor = 0.01f;
  float lumaLevelWeight[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  float chromaLevelWeight[8] = {2.0f, 1.1f, 1.05f, 1, 1, 1, 1, 1};
};

}  // namespace qv
