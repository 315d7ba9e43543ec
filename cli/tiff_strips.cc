// TIFF strips decoded apart, a strip a task on all threads, into the rows they hold.
#include "cli/tiff_strips.h"

#include <libdeflate.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qvcli {
namespace {

// Undoes the horizontal predictor on one row of n samples: each sample plus the same
// channel's sample of the pixel before, wrapping at the sample's width.
template <typename T>
void accumulateRow(T* row, std::size_t n, std::size_t channels) {
  for (std::size_t k = channels; k < n; ++k) row[k] = static_cast<T>(row[k] + row[k - channels]);
}


}  // namespace

bool readTiffStrips(TIFF* tif, const std::vector<unsigned char>& file, Raster* image) {
  std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE, fillOrder = FILLORDER_MSB2LSB;
  std::uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const bool deflated = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
  if ((!deflated && compression != COMPRESSION_NONE) || (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL) ||
      (!deflated && predictor != PREDICTOR_NONE) || fillOrder != FILLORDER_MSB2LSB || rowsPerStrip == 0) {
    return false;
  }
  const std::size_t height = static_cast<std::size_t>(image->height);
  const std::size_t stripRows = std::min<std::size_t>(rowsPerStrip, height);
  const std::size_t strips = (height + stripRows - 1) / stripRows;
  if (TIFFNumberOfStrips(tif) != strips) return false;
  const std::size_t channels = static_cast<std::size_t>(image->channels);
  const std::size_t rowSamples = static_cast<std::size_t>(image->width) * channels;
  const std::size_t rowBytes = rowSamples * static_cast<std::size_t>(image->depth / 8);
  const bool wide = image->depth == 16, swapped = wide && TIFFIsByteSwapped(tif);
  auto* samples = wide ? reinterpret_cast<unsigned char*>(image->wide.data()) : image->narrow.data();
  // Where each strip lies in the file, read before the threads start (libtiff may load
  // them on demand).
  std::vector<std::uint64_t> offsets(strips), counts(strips);
  for (std::size_t i = 0; i < strips; ++i) {
    int failed = 0;
    offsets[i] = TIFFGetStrileOffsetWithErr(tif, static_cast<std::uint32_t>(i), &failed);
    if (failed) return false;
    counts[i] = TIFFGetStrileByteCountWithErr(tif, static_cast<std::uint32_t>(i), &failed);
    if (failed || offsets[i] > file.size() || counts[i] > file.size() - offsets[i]) return false;
  }
  std::atomic<bool> whole{true};
#pragma omp parallel
  {
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater) whole = false;
#pragma omp for schedule(dynamic)
    for (std::size_t i = 0; i < strips; ++i) {
      if (!whole.load(std::memory_order_relaxed)) continue;
      const std::size_t first = i * stripRows, rows = std::min(stripRows, height - first);
      const std::size_t size = rows * rowBytes;
      unsigned char* out = samples + first * rowBytes;
      const unsigned char* in = file.data() + offsets[i];
      if (deflated) {
        if (libdeflate_zlib_decompress(inflater.get(), in, counts[i], out, size, nullptr) != LIBDEFLATE_SUCCESS) {
          whole = false;
          continue;
        }
      } else {
        if (counts[i] < size) {
          whole = false;
          continue;
        }
        std::memcpy(out, in, size);
      }
      for (std::size_t y = 0; y < rows; ++y) {
        if (wide) {
          auto* row = reinterpret_cast<std::uint16_t*>(out + y * rowBytes);
          if (swapped) {
            for (std::size_t k = 0; k < rowSamples; ++k) row[k] = static_cast<std::uint16_t>(row[k] >> 8 | row[k] << 8);
          }
          if (predictor == PREDICTOR_HORIZONTAL) accumulateRow(row, rowSamples, channels);
        } else if (predictor == PREDICTOR_HORIZONTAL) {
          accumulateRow(out + y * rowBytes, rowSamples, channels);
        }
      }
    }
  }
  return whole;
}

}  // namespace qvcli
