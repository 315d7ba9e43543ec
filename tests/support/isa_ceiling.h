// Runs kernels at most at one instruction set for the life of the object.
#pragma once

#include "primitives/cpu_features.h"

namespace qv::test {

class IsaCeiling {
 public:
  explicit IsaCeiling(prim::Isa isa) : previous_(prim::isaCeiling()) { prim::setIsaCeiling(isa); }
  ~IsaCeiling() { prim::setIsaCeiling(previous_); }
  IsaCeiling(const IsaCeiling&) = delete;
  IsaCeiling& operator=(const IsaCeiling&) = delete;

 private:
  prim::Isa previous_;
};

}  // namespace qv::test
