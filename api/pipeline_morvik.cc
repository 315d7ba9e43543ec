// qvMorvikRGB3 and its per-tile stage.
#include "api/pipeline_morvik.h"

#include <cmath>

#include "enhance/enh_edge.h"
#include "enhance/grain.h"
#include "enhance/morvik_rgb.h"
#include "enhance/tile_edge.h"
#include "enhance/work_colour.h"
#include "primitives/plane_ops.h"

namespace qv {
namespace {

// Cleans one RGB tile by recompressing it, then sharpens and adds grain when asked. The export
// validates its arguments, rescales the two gains by the radius and lets runExport call
// artifactTile for each tile. removeArtifacts is shared with the other export's stage, which
// passes its own sampling and colour mode.
constexpr float kStrengthOn = 0.01f;
constexpr float kGainOn = 1.009f;
constexpr float kGrainOn = 0.009f;

// (gain - 1) / radius + 1; a neutral gain is never divided.
float rescaleGain(float gain, float radius) { return gain == 1.0f ? 1.0f : (gain - 1.0f) / radius + 1.0f; }

void sharpenTile(GIMG<float>* const planes[3], const ArtifactSettings& s) {
  edgeEnhanceTile(planes, EdgeSettings{s.radius, s.sharpen, s.adaptiveSharpen, 1.25f * s.radius, 0.05f, 0.f});
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// Strength 1 gives 10.49, cut to 10; 0.5 gives 55.49, cut to 55; 0.01 gives 99. Strengths from 0
// to 1 thus stay within 10..100 and fit the byte that removeArtifacts stores.
int artifactQuality(float strength) { return static_cast<int>((1.0 - static_cast<double>(strength)) * 90.0 + 10.49); }

void removeArtifacts(GIMG<float>* const planes[3], float strength, prim::JpegSampling sampling, CodedColour colour) {
  MorvikRGB core;
  core.sampling = sampling;
  core.shiftStep = 1;
  core.colour = colour;
  core.quality = static_cast<std::uint8_t>(artifactQuality(strength));
  core.Proc(planes);
}

int artifactTile(GIMG<float>* const planes[3], TileOrigin origin, const ArtifactSettings& s) {
  const int w = planes[0]->width, h = planes[0]->height;
  if (s.strength >= kStrengthOn) removeArtifacts(planes, s.strength, prim::JpegSampling::k2x1, CodedColour::kChannels);
  const bool sharpen = s.sharpen >= kGainOn || s.adaptiveSharpen >= kGainOn;
  // Leaving here spares the tile a colour round trip and the clamp when neither later step is
  // wanted.
  if (!sharpen && s.grain < kGrainOn) return 1;
  rgbToWorkYCbCr(planes, ChromaOffset::kPositive);
  if (sharpen) sharpenTile(planes, s);
  if (s.grain >= kGrainOn) addGrain(planes[0], origin.x, origin.y, 0.02f * s.grain);
  // With the positive offset chroma also lies in 0..1, so one range serves all three planes.
  for (int k = 0; k < 3; ++k) prim::clamp(0.f, 1.f, prim::viewOf(planes[k]->origin, planes[k]->step, {w, h}));
  workYCbCrToRgb(planes, ChromaOffset::kPositive);
  return 1;
}

}  // namespace qv

extern "C" QV_API int qvMorvikRGB3(const ImageRequest* request, float strength, float sharpen, float radius,
                                   float adaptiveSharpen, float grain) {
  using namespace qv;
  if (!finite(strength) || !finite(sharpen) || !finite(radius) || !finite(adaptiveSharpen) || !finite(grain)) return -1;
  if (strength > 1.0f) return -1;
  // rescaleGain divides by the radius unless the gain is exactly 1, so a radius of 0 or less is
  // accepted only when both gains are neutral.
  if ((sharpen != 1.0f || adaptiveSharpen != 1.0f) && !(radius > 0.0f)) return -1;
  ArtifactSettings s;
  s.strength = strength;
  // The rescaled gain is what artifactTile compares with its threshold: 1.02 at radius 4 becomes
  // 1.005, below 1.009, and does not sharpen.
  s.sharpen = rescaleGain(sharpen, radius);
  s.radius = radius;
  s.adaptiveSharpen = rescaleGain(adaptiveSharpen, radius);
  s.grain = grain;
  return runExport(
      request, [&s](GIMG<float>* const planes[3], TileOrigin origin) { return artifactTile(planes, origin, s); },
      TileConcurrency::kSeveralAtATime);
}
