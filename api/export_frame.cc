// The export frame of the processing functions.
#include "api/export_frame.h"

#include <cstdint>
#include <exception>
#include <new>

#include <omp.h>

#include "api/block_proc_c3p3.h"
#include "enhance/first_failure.h"
#include "image/exceptions.h"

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

TileOrigin originOf(const BlockProcC3P3& driver) {
  TileOrigin o{driver.x, driver.y, {}};
  o.edges.left = driver.x == 0;
  o.edges.top = driver.y == 0;
  o.edges.right = driver.x + driver.tileWidth >= driver.width;
  o.edges.bottom = driver.y + driver.tileHeight >= driver.height;
  return o;
}

// Tiles are cut in strips, left to right. Two at a time, two tiles of a strip are
// processed at once, one per thread (their own parallel loops then run on that thread),
// and written back in order; a strip's last tile of an odd count goes alone, with every
// thread in its parallel loops.
int driveTiles(BlockProcC3P3& driver, const ImageRequest& request, const TileStage& stage,
               TileConcurrency concurrency) {
  if (!driver.setup(request.pixelFormat, request.srcPixels, request.srcStep, request.dstPixels,
                    request.dstStep, request.width, request.height, kTileSize, kTileSize,
                    kTileOverlap, request.allocBuffer, request.freeBuffer, request.userData)) {
    return -1;
  }
  const int increment = 10000 / (driver.tilesAcross * driver.tilesDown);
  int done = 0;
  // False when the host cancels. The host may change its callback between tiles; read
  // it afresh each time.
  const auto carryOn = [&] {
    done += increment;
    const ProgressCallback progress = request.progress;
    return !progress || progress(done, 10000, request.userData) != 0;
  };
  const bool pairs = concurrency == TileConcurrency::kTwoAtATime && omp_get_max_threads() >= 2;
  if (!driver.nextBlock()) return -1;
  for (;;) {
    if (!carryOn()) return 0;
    if (pairs && driver.moreInStrip()) {
      const TileOrigin first = originOf(driver);
      driver.swapPlanes();  // the first tile waits in the spare set
      if (!driver.nextBlock()) return -1;
      if (!carryOn()) return 0;
      const TileOrigin second = originOf(driver);
      GIMG<float>* const* sets[2] = {driver.spare, driver.planes};
      const TileOrigin origins[2] = {first, second};
      int results[2] = {1, 1};
      FirstFailure failure;
#pragma omp parallel for num_threads(2) schedule(static, 1)
      for (int i = 0; i < 2; ++i) {
        failure.run([&] { results[i] = stage(sets[i], origins[i]); });
      }
      failure.rethrow();
      if (results[0] == 0 || results[1] == 0) return -2;
      driver.swapPlanes();
      driver.x = first.x;
      driver.setBlock();
      driver.swapPlanes();
      driver.x = second.x;
      driver.setBlock();
    } else {
      if (stage(driver.planes, originOf(driver)) == 0) return -2;
      driver.setBlock();
    }
    if (!driver.nextBlock()) return 1;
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
  BlockProcC3P3 driver;
  try {
    const int result = driveTiles(driver, *request, stage, concurrency);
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
