/*
 * Lends denoisers from one mutex-guarded free list and takes them back, so that a lent one belongs
 * to its lease alone until the lease's destructor returns it.
 */
#include "enhance/denoiser_pool.h"

#include <algorithm>

namespace qv {

DenoiserPool::Lease DenoiserPool::take(int width, int height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      auto it = std::find_if(free_.begin(), free_.end(),
                             [&](const auto& d) { return d->width == width && d->height == height; });
      // Without a size match the most recently returned one is lent, and the caller's setup
      // rebuilds its transforms.
      if (it == free_.end()) it = free_.end() - 1;
      std::unique_ptr<CDTDWT2dDnYCbCr> d = std::move(*it);
      free_.erase(it);
      return Lease(this, std::move(d));
    }
  }
  return Lease(this, std::make_unique<CDTDWT2dDnYCbCr>());
}

void DenoiserPool::giveBack(std::unique_ptr<CDTDWT2dDnYCbCr> denoiser) noexcept {
  if (!denoiser) return;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(denoiser));
  } catch (...) {
    // No room to keep it: it is released here instead.
  }
}

}  // namespace qv
