// The frame both processing exports run: validate the request, drive the tiles through a
// per-tile stage with progress and cancellation, and turn every failure into a result.
#pragma once

#include "api/qvimorvik30.h"
#include "api/tile_stage.h"

namespace qv {

// Whether the stage may run on several tiles at once (it keeps no state between calls).
enum class TileConcurrency { kOneAtATime, kSeveralAtATime };

// 1 done, 0 cancelled, -1 refused request or format, -2 stage failure, -N for a failure
// code N >= 100 (MemoryException and heap exhaustion give -102). Never throws.
// With kSeveralAtATime and N threads (the calling thread's OpenMP setting), up to N tiles
// of a strip go through the stage side by side, one per thread, and are written back in
// order; the result is the same.
[[nodiscard]] int runExport(const ImageRequest* request, const TileStage& stage,
                            TileConcurrency concurrency = TileConcurrency::kOneAtATime) noexcept;

// False when the request would make the driver read or write out of bounds.
[[nodiscard]] bool requestUsable(const ImageRequest* request);

}  // namespace qv
