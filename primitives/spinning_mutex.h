// A mutex for short critical sections taken by many threads at once: a thread that finds
// it held retries for some microseconds before it sleeps. A plain mutex puts the thread
// to sleep at once, and every wake-up is a round trip through the scheduler that costs
// far more than the section it waited for: with a dozen threads taking the scratch
// pool's lock some hundred times a tile, the sleeps and wake-ups made a call half as
// long again. Where the holder is descheduled (more threads than cores), the waiter still
// sleeps after its brief retries.
#pragma once

#include <mutex>

namespace qv::prim {

class SpinningMutex {
 public:
  void lock() {
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) return;
      for (int k = 0; k < kPausesPerTry; ++k) __builtin_ia32_pause();
    }
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kTries = 200;
  static constexpr int kPausesPerTry = 8;
  std::mutex mutex_;
};

}  // namespace qv::prim
