// The wavelet denoisers of one export call, lent to its tiles: a denoiser keeps its three
// transforms (and their bands) while the plane size stays, so a tile that gets one set up
// for its size builds nothing. Holds as many as tiles were in flight at once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "enhance/cdtdwt2d_dn_ycbcr.h"

namespace qv {

class DenoiserPool {
 public:
  // A denoiser for one tile, given back to the pool when the lease ends.
  class Lease {
   public:
    Lease(DenoiserPool* pool, std::unique_ptr<CDTDWT2dDnYCbCr> denoiser)
        : pool_(pool), denoiser_(std::move(denoiser)) {}
    ~Lease() { pool_->giveBack(std::move(denoiser_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CDTDWT2dDnYCbCr& operator*() { return *denoiser_; }
    CDTDWT2dDnYCbCr* operator->() { return denoiser_.get(); }

   private:
    DenoiserPool* pool_;
    std::unique_ptr<CDTDWT2dDnYCbCr> denoiser_;
  };

  // One set up for width x height if the pool has one, else another or a new one (to be
  // set up by the caller).
  Lease take(int width, int height);

 private:
  void giveBack(std::unique_ptr<CDTDWT2dDnYCbCr> denoiser) noexcept;

  std::mutex mutex_;
  std::vector<std::unique_ptr<CDTDWT2dDnYCbCr>> free_;
};

}  // namespace qv
