// Whole buffers deflated as zlib streams by libdeflate, for the PNG and TIFF writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvcli {

// level: 0 (stored) to 12 (smallest). Throws std::bad_alloc when no compressor can be made.
std::vector<std::uint8_t> zlibStream(const std::uint8_t* data, std::size_t size, int level);

}  // namespace qvcli
