// Whole buffers deflated as zlib streams by libdeflate, for the PNG and TIFF writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/large_buffer.h"

namespace qvcli {

// level: 0 (stored) to 12 (smallest). Throws std::bad_alloc when no compressor can be made.
// The output buffer is not cleared before libdeflate writes it.
LargeVector<std::uint8_t> zlibStream(const std::uint8_t* data, std::size_t size, int level);

}  // namespace qvcli
