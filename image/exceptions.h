// The library's exception classes and the integer failure codes it throws by value.
#pragma once

namespace qv {

class BException {
 public:
  virtual ~BException() = default;
  virtual void report() = 0;
};

// Plane storage could not be had (float planes and the stages built on them).
class MemoryException : public BException {
 public:
  void report() override {}
};

// Integer failure codes; each is thrown by value through throwCode(). Those below 100
// are faults of the library's own arithmetic, which its exports report as -2.
constexpr int kErrOddBandParent = 2;  // a wavelet band made for a parent of odd width or height
constexpr int kErrLevelCount = 5;     // a wavelet transform of fewer than 0 or more than 7 levels
// Results the wavelet denoiser returns (not thrown): done, planes too small for the
// transform (left as they were), planes not of the set-up size.
constexpr int kDenoised = 0;
constexpr int kErrPlanesTooSmall = 2;
constexpr int kErrPlaneSize = 4;
constexpr int kErrStripBuffer = 100;  // strip buffer missing callbacks or storage
constexpr int kErrStorage = 102;      // image storage, width <= 3000, height <= 3000
constexpr int kErrGuardRow = 103;     // an image's guard row was overwritten
constexpr int kErrStripGuard = 104;   // the strip buffer's guard byte was overwritten
constexpr int kErrStorageWide = 112;  // image storage, width > 3000
constexpr int kErrStorageTall = 113;  // image storage, width <= 3000, height > 3000
constexpr int kErrCodecBuffer = 114;  // compressed-data buffer of the recompression

[[noreturn]] inline void throwCode(int code) { throw code; }

}  // namespace qv
