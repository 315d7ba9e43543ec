// qvEnhJpegRGB and its per-tile stage.
#include "api/pipeline_enh_jpeg.h"

#include <cmath>

#include "api/pipeline_morvik.h"
#include "enhance/cdtdwt2d_dn_ycbcr.h"
#include "enhance/denoiser_pool.h"
#include "enhance/enh_edge.h"
#include "enhance/grain.h"
#include "enhance/mirror_margin.h"
#include "enhance/morvik_rgb.h"
#include "enhance/tile_edge.h"
#include "enhance/work_colour.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

// Restores one tile of an RGB image in place, and offers that work as an export for whole images.
// The exported function checks and packs its settings, then gives runExport a lambda that passes
// each tile to enhanceTile, with one denoiser pool for the whole call. enhanceTile removes
// artifacts in RGB, moves to the working luma and chroma planes for the optional steps, clamps and
// converts back. The thresholds below keep neutral settings from costing any work.
constexpr float kStrengthOn = 0.01f;
constexpr float kLumaOn = 1e-6f;
constexpr float kGuideOn = 1e-7f;
constexpr float kGainOn = 1.009f;
constexpr float kSaturationLow = 0.99f;
constexpr float kSaturationHigh = 1.01f;
constexpr float kGrainOn = 0.009f;
constexpr float kChromaLimit = 0.99999f;
constexpr int kDenoiseLevels = 5;

// Wavelet denoising of the working planes, all of one size.
void denoisePlanes(GIMG<float>* const planes[3], const EnhanceSettings& s, DenoiserPool& pool) {
  // Sizes come from the planes passed in, not from the tile, because enhanceTile may hand over a
  // mirrored copy instead of the tile itself.
  DenoiserPool::Lease denoiser = pool.take(planes[0]->width, planes[0]->height);
  denoiser->setup(planes[0]->width, planes[0]->height, kDenoiseLevels);
  denoiser->lumaFloor = 0.2f;
  denoiser->chromaFloor = 0.2f;
  denoiser->denoise(planes[0], s.lumaStrength, s.lumaNoiseScale, planes[1], planes[2], s.guideStrength, s.cbStrength,
                    s.crStrength, s.chromaNoiseScale);
}

}  // namespace

int enhanceTile(GIMG<float>* const planes[3], TileOrigin origin, const EnhanceSettings& s, DenoiserPool* shared) {
  const int w = planes[0]->width, h = planes[0]->height;
  DenoiserPool own;
  DenoiserPool& pool = shared ? *shared : own;
  const prim::Size size{w, h};
  // This has to come before the colour conversion, since removeArtifacts expects R, G and B
  // planes.
  if (s.strength >= kStrengthOn) removeArtifacts(planes, s.strength, jpegSamplingOf(s.sampling), CodedColour::kYCbCr);
  rgbToWorkYCbCr(planes, ChromaOffset::kCentred);
  // Either the luma or the guide strength starts the denoiser; the Cb and Cr strengths alone do
  // not.
  if (s.lumaStrength > kLumaOn || s.guideStrength > kGuideOn) {
    // The transform is periodic: where the tile meets the image's edges it sees the
    // data mirrored across them instead of the tile's far side.
    if (origin.edges.any()) {
      const MirrorMargins wide(planes, origin.edges);
      denoisePlanes(wide.planes(), s, pool);
      // The denoiser worked on the mirrored copy, and the steps below read the tile's own planes.
      wide.storeBack(planes);
    } else {
      denoisePlanes(planes, s, pool);
    }
  }
  if (s.sharpen >= kGainOn || s.adaptiveSharpen >= kGainOn) {
    edgeEnhanceTile(planes, EdgeSettings{s.radius, s.sharpen, s.adaptiveSharpen, s.colourRadius, s.colourThreshold,
                                         s.colourRadius});
  }
  // Chroma is centred on zero here, so one factor moves colours towards or away from grey: 0 gives
  // grey, 1.2 adds a fifth. Starting at plane 1 leaves luma alone.
  if (s.saturation > kSaturationHigh || s.saturation < kSaturationLow) {
    for (int k = 1; k < 3; ++k) prim::mulC(s.saturation, prim::viewOf(planes[k]->origin, planes[k]->step, size));
  }
  if (s.grain >= kGrainOn) addGrain(planes[0], origin.x, origin.y, 0.02f * s.grain);
  // Clamping follows sharpening, saturation and grain because each can push samples out of range.
  // Luma is kept in 0..1, chroma in a range symmetric about zero.
  prim::clamp(0.f, 1.f, prim::viewOf(planes[0]->origin, planes[0]->step, size));
  for (int k = 1; k < 3; ++k) {
    prim::clamp(-kChromaLimit, kChromaLimit, prim::viewOf(planes[k]->origin, planes[k]->step, size));
  }
  workYCbCrToRgb(planes, ChromaOffset::kCentred);
  return 1;
}

}  // namespace qv

extern "C" QV_API int qvEnhJpegRGB(const ImageRequest* request, float strength, int sampling, float lumaStrength,
                                   float lumaNoiseScale, float sharpen, float radius, float adaptiveSharpen,
                                   float guideStrength, float cbStrength, float crStrength, float chromaNoiseScale,
                                   float colourRadius, float colourThreshold, float saturation, float grain) {
  using namespace qv;
  const float settings[] = {strength,        lumaStrength,    lumaNoiseScale, sharpen,    radius,
                            adaptiveSharpen, guideStrength,   cbStrength,     crStrength, chromaNoiseScale,
                            colourRadius,    colourThreshold, saturation,     grain};
  // Runs before the strength test because a NaN compares false with everything and would pass it.
  for (float v : settings) {
    if (!std::isfinite(v)) return -1;
  }
  if (strength > 1.0f) return -1;
  const EnhanceSettings s{strength,         sampling,        lumaStrength,    lumaNoiseScale, sharpen,
                          radius,           adaptiveSharpen, guideStrength,   cbStrength,     crStrength,
                          chromaNoiseScale, colourRadius,    colourThreshold, saturation,     grain};
  // The lambda holds the pool and the settings by reference, so both must outlive the runExport
  // call.
  DenoiserPool denoisers;
  return runExport(
      request,
      [&s, &denoisers](GIMG<float>* const planes[3], TileOrigin origin) {
        return enhanceTile(planes, origin, s, &denoisers);
      },
      TileConcurrency::kSeveralAtATime);
}
