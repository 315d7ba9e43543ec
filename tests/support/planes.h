// Helpers for tests on tile planes: three GIMG<float> filled from a function.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "image/img.h"

namespace qv::test {

struct TilePlanes {
  std::array<std::unique_ptr<GIMG<float>>, 3> owned;
  GIMG<float>* ptrs[3] = {nullptr, nullptr, nullptr};

  TilePlanes(int w, int h, const std::function<float(int k, int x, int y)>& value) {
    for (int k = 0; k < 3; ++k) {
      owned[k] = std::make_unique<GIMG<float>>(w, h);
      ptrs[k] = owned[k].get();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ptrs[k]->row(y)[x] = value(k, x, y);
    }
  }
  float at(int k, int x, int y) const { return ptrs[k]->row(y)[x]; }
};

}  // namespace qv::test
