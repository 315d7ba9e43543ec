#include "enhance/auto_gain.h"

#include <algorithm>
#include <cstdint>

#include "image/img.h"
#include "primitives/arith_8u.h"

namespace qv {
namespace {

// Gain code in eighths for a ratio g, capped at `cap` eighths.
int eighths(double g, int cap) { return 8.0 * g >= cap ? cap : static_cast<int>(8.0 * g); }

// c = min(255, max(0, c - o) * h / 8 rounded to nearest even), o = 128 - 1024 / h.
void stretchAbout128(const Image8& plane, int h) {
  const int o = 128 - 1024 / h;
  prim::subCSat(plane, static_cast<std::uint8_t>(o), plane);
  prim::mulCScaleC1(static_cast<std::uint8_t>(h), 3, plane);
}

// Mean of max(0, c - 128) over the plane, or of max(0, 128 - c) when `below`.
double meanExcursion(const Image8& plane, GIMG<unsigned char>& scratch, bool below) {
  if (below) {
    prim::subFromCSat(128, plane, scratch.view());
  } else {
    prim::subCSat(plane, 128, scratch.view());
  }
  double m = 0.0;
  prim::meanC1(scratch.view(), &m);
  return m;
}

}  // namespace

void autoLevelGain(const Image8& image, double target) {
  double m[3] = {0.0, 0.0, 0.0};
  if (prim::meanC3(image, m) != prim::kStsOk) return;
  const double d = target / (std::max({m[0], m[1], m[2]}) + 0.0001);
  if (!(d > 1.0)) return;  // also a NaN target: never darken, never guess
  const int k = eighths(d, 250);
  prim::mulCScaleC3(static_cast<std::uint8_t>(k), 3, image);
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
