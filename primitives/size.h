// Width and height of a rectangle of samples or pixels, as the plane operations take it.
#pragma once

namespace qv::prim {

struct Size {
  int width = 0;
  int height = 0;
};

// Kit-style status codes returned by the plane operations and recorded by images.
constexpr int kStsOk = 0;
constexpr int kStsNullPtr = -8;
constexpr int kStsSizeErr = -6;
constexpr int kStsStepErr = -14;

}  // namespace qv::prim
