// Whole buffers deflated as zlib streams by libdeflate, for the PNG and TIFF writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "cli/large_buffer.h"

namespace qvcli {

// A zlib stream held as the parts it was made in, in order (its header, pieces deflated
// on several threads, its checksum), so that a writer can take its bytes from them
// without joining them first.
class ZlibParts {
 public:
  ZlibParts() = default;
  explicit ZlibParts(LargeVector<std::uint8_t> whole) { append(std::move(whole)); }

  void append(LargeVector<std::uint8_t> part) {
    size_ += part.size();
    parts_.push_back(std::move(part));
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<LargeVector<std::uint8_t>>& parts() const { return parts_; }

  // The stream whole: its only part, or the parts joined.
  LargeVector<std::uint8_t> joined() &&;

 private:
  std::vector<LargeVector<std::uint8_t>> parts_;
  std::size_t size_ = 0;
};

// level: 0 (stored) to 12 (smallest). Throws std::bad_alloc when no compressor can be made.
// The output buffer is not cleared before libdeflate writes it.
LargeVector<std::uint8_t> zlibStream(const std::uint8_t* data, std::size_t size, int level);

// The same, deflated in pieces of kDeflatePiece bytes on all threads and joined into one
// stream: each piece's last block is made a block like the others and followed by an
// empty stored block, which brings the next piece to a byte boundary. The bytes do not
// depend on the number of threads; data of one piece gives zlibStream's. About 0.05 %
// larger than one piece for photographs. Throws as zlibStream; should a piece not read
// back as deflate, the data is deflated whole instead.
constexpr std::size_t kDeflatePiece = std::size_t{1} << 20;
LargeVector<std::uint8_t> zlibStreamInPieces(const std::uint8_t* data, std::size_t size, int level);

// Bytes [begin, begin + n) of data made on demand: written into `buffer`, which has room
// for n, or found elsewhere; returns where they are. Called on any thread.
using PieceSource = std::function<const std::uint8_t*(std::size_t begin, std::size_t n, std::uint8_t* buffer)>;

// The pieces of data held whole at `data`.
PieceSource heldPieces(const std::uint8_t* data);

// The same for `size` bytes that `source` makes a piece at a time, so that the data is
// never held whole; and the same stream in its parts.
LargeVector<std::uint8_t> zlibStreamInPieces(std::size_t size, const PieceSource& source, int level);
ZlibParts zlibPartsInPieces(std::size_t size, const PieceSource& source, int level);

// The Adler-32 of `size` bytes from those of its pieces of `piece` bytes, in order.
std::uint32_t joinedAdler32(const std::vector<std::uint32_t>& adlers, std::size_t size, std::size_t piece);

// An Adler-32 as a zlib stream ends with it: four bytes, most significant first.
LargeVector<std::uint8_t> adler32Bytes(std::uint32_t adler);

}  // namespace qvcli
