/*
 * Compresses a buffer in one libdeflate call, with a compressor made for that call and freed on
 * return.
 */
#include "cli/zlib_stream.h"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace qvcli {

LargeVector<std::uint8_t> zlibStream(const std::uint8_t* data, std::size_t size, int level) {
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> c(
      libdeflate_alloc_compressor(level), libdeflate_free_compressor);
  if (!c) throw std::bad_alloc();
  LargeVector<std::uint8_t> out(libdeflate_zlib_compress_bound(c.get(), size));
  // The worst-case bound leaves enough room, so this resize only trims to the written length.
  out.resize(libdeflate_zlib_compress(c.get(), data, size, out.data(), out.size()));
  return out;
}

}  // namespace qvcli
