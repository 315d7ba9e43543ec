// The export frame of the processing functions.
#include "api/export_frame.h"

#include <cstdint>
#include <exception>
#include <new>

#include <omp.h>

#include "api/block_proc_c3p3.h"
#include "image/exceptions.h"
#include "primitives/block_reuse.h"
#include "primitives/float_mode.h"

namespace qv {
namespace {

// Result for the exception in flight.
int failureResult(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (int code) {
    return code >= 100 ? -code : -2;
  } catch (const MemoryException&) {
    return -kErrStorage;
  } catch (const std::bad_alloc&) {
    return -kErrStorage;
  } catch (...) {
    return -2;
  }
}

}  // namespace

bool requestUsable(const ImageRequest* request) {
  if (!request || !request->srcPixels || !request->dstPixels) return false;
  if (request->width < 1 || request->height < 1) return false;
  const int f = request->pixelFormat;
  const std::int64_t sampleBytes = f == 3 || f == 6 || f == 8 ? 2 : 1;
  const std::int64_t rowBytes = 3 * sampleBytes * request->width;
  return request->srcStep >= rowBytes && request->dstStep >= rowBytes;
}

int runExport(const ImageRequest* request, const TileStage& stage, TileConcurrency concurrency) noexcept {
  if (!requestUsable(request)) return -1;
  const prim::FloatModeScope floatMode;
  // The tiles' scratch is kept for the next tile while the call runs.
  prim::BlockReuse reuse;
  BlockProcC3P3 driver;
  try {
    const int inFlight = concurrency == TileConcurrency::kSeveralAtATime ? omp_get_max_threads() : 1;
    const int result = driver.run(*request, stage, inFlight);
    driver.clear();
    return result;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      driver.clear();
    } catch (...) {
      // The first failure is the one reported.
    }
    return failureResult(failure);
  }
}

}  // namespace qv
