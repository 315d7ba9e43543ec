// The auto-level exports: a preview gain and the YCbCr views.
#include "api/auto_level.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "api/qvimorvik30.h"
#include "image/img.h"
#include "primitives/arith_8u.h"
#include "primitives/colour_8u.h"
#include "primitives/float_mode.h"
#include "primitives/plane_alloc.h"

namespace qv {
namespace {

prim::Size sizeOf(const Image8& im) { return {im.width, im.height}; }

// Gain code in eighths for a ratio g, capped at `cap` eighths.
int eighths(double g, int cap) { return 8.0 * g >= cap ? cap : static_cast<int>(8.0 * g); }

// c = min(255, max(0, c - o) * h / 8 rounded to nearest even), o = 128 - 1024 / h.
void stretchAbout128(const Image8& plane, int h) {
  const int o = 128 - 1024 / h;
  prim::subCSat(plane.pixels, plane.step, static_cast<std::uint8_t>(o), plane.pixels, plane.step, sizeOf(plane));
  prim::mulCScaleC1(static_cast<std::uint8_t>(h), 3, plane.pixels, plane.step, sizeOf(plane));
}

// Mean of max(0, c - 128) over the plane, or of max(0, 128 - c) when `below`.
double meanExcursion(const Image8& plane, GIMG<unsigned char>& scratch, bool below) {
  if (below) {
    prim::subFromCSat(128, plane.pixels, plane.step, scratch.data, scratch.step, sizeOf(plane));
  } else {
    prim::subCSat(plane.pixels, plane.step, 128, scratch.data, scratch.step, sizeOf(plane));
  }
  double m = 0.0;
  prim::meanC1(scratch.data, scratch.step, sizeOf(plane), &m);
  return m;
}

// Owns one 8-bit work plane from the plane allocator.
struct WorkPlane {
  std::uint8_t* data = nullptr;
  int step = 0;
  WorkPlane(int w, int h) { data = static_cast<std::uint8_t*>(prim::planeAlloc(w, h, &step)); }
  WorkPlane(const WorkPlane&) = delete;
  WorkPlane& operator=(const WorkPlane&) = delete;
  ~WorkPlane() { prim::planeFree(data); }
};

bool imageUsable(const unsigned char* pixels, int step, int width, int height) {
  if (width <= 0 || height <= 0) return true;  // nothing to touch
  return pixels && static_cast<std::int64_t>(step) >= 3 * static_cast<std::int64_t>(width);
}

int rgbToYCbCrView(const Image8& image, int type, int level) {
  if (type == 0) {
    if (level > 1) autoLevelGain(image, level);
    return 1;
  }
  if (image.width <= 0 || image.height <= 0) return 1;
  WorkPlane y(image.width, image.height), cb(image.width, image.height), cr(image.width, image.height);
  if (!y.data || !cb.data || !cr.data) return 0;  // image untouched
  std::uint8_t* const planes[3] = {y.data, cb.data, cr.data};
  const int steps[3] = {y.step, cb.step, cr.step};
  const prim::Size size = sizeOf(image);
  prim::rgbToYCbCr(image.pixels, image.step, planes, steps, size);
  const Image8 yImg{y.data, y.step, image.width, image.height};
  const Image8 cbImg{cb.data, cb.step, image.width, image.height};
  const Image8 crImg{cr.data, cr.step, image.width, image.height};
  const auto copyToAllChannels = [&](const Image8& plane) {
    for (int c = 0; c < 3; ++c) prim::copyC1ToC3(plane.pixels, plane.step, image.pixels, image.step, c, size);
  };
  switch (type) {
    case 1:
      copyToAllChannels(yImg);
      if (level > 1) autoLevelGain(image, level);
      break;
    case 2:
      prim::setC1(128, y.data, y.step, size);
      if (level > 1) stretchChromaPair(cbImg, crImg, level);
      prim::yCbCrToRgb(planes, steps, image.pixels, image.step, size);
      break;
    case 3:
      if (level > 1) stretchChroma(cbImg, level);
      copyToAllChannels(cbImg);
      break;
    default:
      if (level > 1) stretchChroma(crImg, level);
      copyToAllChannels(crImg);
      break;
  }
  return 1;
}

}  // namespace

void autoLevelGain(const Image8& image, double target) {
  double m[3] = {0.0, 0.0, 0.0};
  if (prim::meanC3(image.pixels, image.step, sizeOf(image), m) != prim::kStsOk) return;
  const double d = target / (std::max({m[0], m[1], m[2]}) + 0.0001);
  if (!(d > 1.0)) return;  // also a NaN target: never darken, never guess
  const int k = eighths(d, 250);
  prim::mulCScaleC3(static_cast<std::uint8_t>(k), 3, image.pixels, image.step, sizeOf(image));
}

void stretchChroma(const Image8& plane, int level) {
  GIMG<unsigned char> scratch(plane.width, plane.height);
  const double a = meanExcursion(plane, scratch, false);
  const double b = meanExcursion(plane, scratch, true);
  const double g = level / (std::max(a, b) + 1.0);
  if (g <= 1.12) return;
  stretchAbout128(plane, eighths(g, 120));
}

void stretchChromaPair(const Image8& cb, const Image8& cr, int level) {
  GIMG<unsigned char> scratch(cb.width, cb.height);
  const double a = meanExcursion(cb, scratch, false);
  const double b = meanExcursion(cr, scratch, false);
  const double g = level / (std::max(a, b) + 1.0);
  if (g <= 1.12) return;
  const int h = eighths(g, 120);
  stretchAbout128(cb, h);
  stretchAbout128(cr, h);
}

}  // namespace qv

extern "C" QV_API int qvPreviewAutoLevel(unsigned char* pixels, int step, int width, int height, float target) {
  if (!qv::imageUsable(pixels, step, width, height)) return 0;
  if (width <= 0 || height <= 0) return 1;
  const qv::prim::FloatModeScope floatMode;
  qv::autoLevelGain({pixels, step, width, height}, target);
  return 1;
}

extern "C" QV_API int qvRGB2YCbCrAutoLevel(unsigned char* pixels, int step, int width, int height, int type,
                                           int level) {
  if (type < 0 || type > 4) return 0;
  if (!qv::imageUsable(pixels, step, width, height)) return 0;
  const qv::prim::FloatModeScope floatMode;
  try {
    return qv::rgbToYCbCrView({pixels, step, width, height}, type, level);
  } catch (...) {
    // Storage for the measurement plane failed before the image was written.
    return 0;
  }
}
