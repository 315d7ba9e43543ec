// Carries the first exception thrown inside an OpenMP loop body out of the parallel
// region, to be rethrown once every thread has left it.
#pragma once

#include <exception>
#include <mutex>

namespace qv {

class FirstFailure {
 public:
  template <typename F>
  void run(F&& body) noexcept {
    try {
      body();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
  // Whether a body has thrown; what bodies that ran before a barrier threw is seen by
  // every thread after it.
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_ != nullptr;
  }
  void rethrow() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace qv
