// The OpenMP thread count of the calling thread, set for the life of the object and put
// back after it, so that no test leaves its setting to the next.
#pragma once

#include <omp.h>

namespace qv::test {

class OmpThreads {
 public:
  explicit OmpThreads(int n) : before_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~OmpThreads() { omp_set_num_threads(before_); }
  OmpThreads(const OmpThreads&) = delete;
  OmpThreads& operator=(const OmpThreads&) = delete;

 private:
  int before_;
};

}  // namespace qv::test
