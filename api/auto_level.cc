// The auto-level exports: a preview gain and the YCbCr views.
#include <cstdint>

#include "api/qvimorvik30.h"
#include "enhance/auto_gain.h"
#include "primitives/arith_8u.h"
#include "primitives/colour_8u.h"
#include "primitives/float_mode.h"
#include "primitives/plane.h"

namespace qv {
namespace {

// An empty image passes even with null pixels, so callers must not read from it. The row check is
// done in 64 bits because 3 * width can overflow an int; a negative step fails it.
bool imageUsable(const unsigned char* pixels, int step, int width, int height) {
  if (width <= 0 || height <= 0) return true;  // nothing to touch
  return pixels && static_cast<std::int64_t>(step) >= 3 * static_cast<std::int64_t>(width);
}

// Works in place. A level of 1 or less skips the gain or stretch but still draws the view, so type
// 0 then leaves the image as it was.
int rgbToYCbCrView(const Image8& image, int type, int level) {
  if (type == 0) {
    if (level > 1) autoLevelGain(image, level);
    return 1;
  }
  if (image.width <= 0 || image.height <= 0) return 1;
  const prim::Plane<std::uint8_t> y(image.width, image.height), cb(image.width, image.height),
      cr(image.width, image.height);
  if (!y || !cb || !cr) return 0;  // image untouched
  const Image8 yImg = y.view(), cbImg = cb.view(), crImg = cr.view();
  const Image8 planes[3] = {yImg, cbImg, crImg};
  prim::rgbToYCbCr(image, planes);
  const auto copyToAllChannels = [&](const Image8& plane) {
    for (int c = 0; c < 3; ++c) prim::copyC1ToC3(plane, image, c);
  };
  switch (type) {
    case 1:
      copyToAllChannels(yImg);
      if (level > 1) autoLevelGain(image, level);
      break;
    case 2:
      // A flat luma of 128 leaves just the chroma to show in colour. Both chroma planes are
      // stretched in one call before the conversion back.
      prim::setC1(128, yImg);
      if (level > 1) stretchChromaPair(cbImg, crImg, level);
      {
        const prim::PlaneView<const std::uint8_t> ycc[3] = {yImg, cbImg, crImg};
        prim::yCbCrToRgb(ycc, image);
      }
      break;
    case 3:
      if (level > 1) stretchChroma(cbImg, level);
      copyToAllChannels(cbImg);
      break;
    // Type 4 ends up here, since the export refuses values outside 0 to 4.
    default:
      if (level > 1) stretchChroma(crImg, level);
      copyToAllChannels(crImg);
      break;
  }
  return 1;
}

}  // namespace

}  // namespace qv

extern "C" QV_API int qvPreviewAutoLevel(unsigned char* pixels, int step, int width, int height, float target) {
  if (!qv::imageUsable(pixels, step, width, height)) return 0;
  // An empty image counts as success, and returning here keeps a possibly null pointer away from
  // the gain.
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
