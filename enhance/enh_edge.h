// EnhEdge: the edge enhancer. Sharpens luminance with an unsharp mask whose gain grows
// on the slopes of edges, optionally smooths the colour differences, and pulls colour
// edges onto luminance edges.
#pragma once

#include "image/float_plane.h"

namespace qv {

class EnhEdge {
 public:
  EnhEdge(float sigmaX, float sigmaY, float epsilon);
  EnhEdge(const EnhEdge&) = delete;
  EnhEdge& operator=(const EnhEdge&) = delete;
  virtual ~EnhEdge() = default;

  // Runs in place, as their settings ask: luminance enhancement, chroma smoothing, chroma
  // alignment (which sees the enhanced luminance). The planes share one size.
  void apply(const FloatPlane& luma, const FloatPlane& cb, const FloatPlane& cr);

  // dst = smooth + detail * (baseGain + adaptiveGain * ratio), where detail = src - smooth
  // and ratio = min(distance to the 3x3 max, distance to the 3x3 min) / (smoothed 3x3
  // range + epsilon). The outer 3 samples of dst equal src; dst is made src's size.
  void enhanceLuma(const FloatPlane& src, OwnedFloatPlane& dst);
  void combine(const FloatPlane& dst);
  // Where luminance has detail (|smoothed - luma| >= alignThreshold), each pixel inside a
  // border of the search radii takes the chroma of the window neighbour whose smoothed
  // luminance is nearest its own, weighted by 1 + 0.3 * distance / (rx + ry). The
  // outputs are made luma's size.
  void alignChroma(const FloatPlane& luma, const FloatPlane& cb, const FloatPlane& cr, OwnedFloatPlane& cbOut,
                   OwnedFloatPlane& crOut);

  float sigmaX;
  float sigmaY;
  float epsilon;
  float adaptiveGain = 0.f;
  float baseGain = 1.0f;
  OwnedFloatPlane smoothPlane;
  OwnedFloatPlane detailPlane;
  OwnedFloatPlane ratioPlane;
  float alignSigmaX = 0.f;
  float alignSigmaY = 0.f;
  float alignThreshold = 0.f;
  float chromaSigmaX = 0.f;
  float chromaSigmaY = 0.f;
};

}  // namespace qv
