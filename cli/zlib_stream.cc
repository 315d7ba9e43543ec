#include "cli/zlib_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "enhance/first_failure.h"

namespace qvcli {
namespace {

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

Compressor compressor(int level) {
  Compressor c(libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!c) throw std::bad_alloc();
  return c;
}

// Inflates (into nowhere) up to the end of the block under way, or of the stream.
void toBlockEnd(z_stream& z) {
  unsigned char scratch[1 << 15];
  for (;;) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    const int status = inflate(&z, Z_BLOCK);
    if (status == Z_STREAM_END) return;
    if (status != Z_OK && status != Z_BUF_ERROR) throw std::runtime_error("deflate piece does not read back");
    if ((z.data_type & 128) != 0) return;
    // No progress with room to write: the input ended inside a block.
    if (status == Z_BUF_ERROR) throw std::runtime_error("deflate piece ends inside a block");
  }
}

// Turns the raw deflate stream `piece`, as libdeflate ends it (its last block marked
// final, the rest of its last byte zero), into one that goes on: the final mark is
// cleared and an empty stored block follows, ending on a byte boundary. Where the last
// block starts is found by inflating the piece block by block, as zlib lets one.
void continuePiece(LargeVector<std::uint8_t>& piece) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = piece.data();
  z.avail_in = static_cast<uInt>(piece.size());
  // The final mark is the first bit of a block's header: of the first byte here, and
  // after each block of the byte (or bit) where that block ended.
  std::size_t markByte = 0;
  unsigned markBit = 1;
  for (;;) {
    if ((piece[markByte] & markBit) != 0) break;  // the last block starts here
    toBlockEnd(z);
    // At a block's end: data_type's low bits are the bits of the last byte read that are
    // still unread, where the next header starts.
    const unsigned unread = static_cast<unsigned>(z.data_type & 7);
    const std::size_t at = static_cast<std::size_t>(z.next_in - piece.data());
    if (unread != 0) {
      markByte = at - 1;
      markBit = 0x100u >> unread;
    } else {
      if (at >= piece.size()) throw std::runtime_error("deflate piece has no last block");
      markByte = at;
      markBit = 1;
    }
  }
  // Read the last block through to its end to learn where it stops: there the piece ends.
  // (zlib may hold the header's byte already, and reads it as final.)
  toBlockEnd(z);
  if (z.avail_in != 0) throw std::runtime_error("deflate piece goes on past its last block");
  piece[markByte] = static_cast<std::uint8_t>(piece[markByte] & ~markBit);
  const unsigned padding = static_cast<unsigned>(z.data_type & 7);
  piece.back() = static_cast<std::uint8_t>(piece.back() & (0xFFu >> padding));
  // The empty stored block's header (three zero bits) fits in the unread bits of the last
  // byte, which libdeflate leaves zero, or needs a byte of its own; then the stored
  // block's length and its complement.
  if (padding < 3) piece.push_back(0);
  piece.insert(piece.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace

LargeVector<std::uint8_t> zlibStream(const std::uint8_t* data, std::size_t size, int level) {
  const Compressor c = compressor(level);
  LargeVector<std::uint8_t> out(libdeflate_zlib_compress_bound(c.get(), size));
  out.resize(libdeflate_zlib_compress(c.get(), data, size, out.data(), out.size()));
  return out;
}

LargeVector<std::uint8_t> zlibStreamInPieces(const std::uint8_t* data, std::size_t size, int level) {
  if (size <= kDeflatePiece) return zlibStream(data, size, level);
  return zlibStreamInPieces(size, heldPieces(data), level);
}

PieceSource heldPieces(const std::uint8_t* data) {
  return [data](std::size_t begin, std::size_t, std::uint8_t*) { return data + begin; };
}

LargeVector<std::uint8_t> ZlibParts::joined() && {
  if (parts_.size() == 1) return std::move(parts_.front());
  LargeVector<std::uint8_t> whole;
  whole.reserve(size_);
  for (const auto& part : parts_) whole.insert(whole.end(), part.begin(), part.end());
  return whole;
}

LargeVector<std::uint8_t> zlibStreamInPieces(std::size_t size, const PieceSource& source, int level) {
  return zlibPartsInPieces(size, source, level).joined();
}

ZlibParts zlibPartsInPieces(std::size_t size, const PieceSource& source, int level) {
  const auto whole = [&] {
    LargeVector<std::uint8_t> data(size);
    const std::uint8_t* at = source(0, size, data.data());
    return ZlibParts(zlibStream(at, size, level));
  };
  if (size <= kDeflatePiece) return whole();
  const std::size_t count = (size + kDeflatePiece - 1) / kDeflatePiece;
  std::vector<LargeVector<std::uint8_t>> pieces(count);
  std::vector<std::uint32_t> adlers(count);
  qv::FirstFailure failure;
#pragma omp parallel
  {
    // A compressor per thread (libdeflate's are a few hundred kilobytes at the higher
    // levels), and room for a piece of the data.
    Compressor c(nullptr, libdeflate_free_compressor);
    std::vector<std::uint8_t> buffer;
#pragma omp for schedule(dynamic)
    for (std::size_t i = 0; i < count; ++i) {
      failure.run([&] {
        if (!c) c = compressor(level);
        const std::size_t begin = i * kDeflatePiece, n = std::min(kDeflatePiece, size - begin);
        buffer.resize(kDeflatePiece);
        const std::uint8_t* data = source(begin, n, buffer.data());
        adlers[i] = libdeflate_adler32(1, data, n);
        LargeVector<std::uint8_t>& out = pieces[i];
        // Room kept for the stored block continuePiece appends.
        out.resize(libdeflate_deflate_compress_bound(c.get(), n) + 5);
        out.resize(libdeflate_deflate_compress(c.get(), data, n, out.data(), out.size() - 5));
        if (out.empty()) throw std::bad_alloc();
        if (i + 1 < count) continuePiece(out);
      });
    }
  }
  try {
    failure.rethrow();
  } catch (const std::runtime_error&) {
    // A piece that does not read back as deflate: a fault of either library, which one
    // stream of the whole does not depend on.
    return whole();
  }
  // The zlib header as libdeflate writes it for the level: a 32 KiB window and the level's
  // hint (fastest, fast, default, best).
  const int hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned header = 0x7800u | static_cast<unsigned>(hint) << 6;
  ZlibParts stream;
  stream.append({static_cast<std::uint8_t>(header >> 8),
                 static_cast<std::uint8_t>((header + (31 - header % 31) % 31) & 0xFF)});
  for (auto& piece : pieces) stream.append(std::move(piece));
  stream.append(adler32Bytes(joinedAdler32(adlers, size, kDeflatePiece)));
  return stream;
}

LargeVector<std::uint8_t> adler32Bytes(std::uint32_t adler) {
  LargeVector<std::uint8_t> bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(adler >> shift));
  return bytes;
}

std::uint32_t joinedAdler32(const std::vector<std::uint32_t>& adlers, std::size_t size, std::size_t piece) {
  uLong adler = adlers.empty() ? 1 : adlers[0];
  for (std::size_t i = 1; i < adlers.size(); ++i) {
    adler = adler32_combine(adler, adlers[i], static_cast<z_off_t>(std::min(piece, size - i * piece)));
  }
  return static_cast<std::uint32_t>(adler);
}

}  // namespace qvcli
