// The rows of a plain PNG: its IDAT chunks' data joined and inflated whole into the
// samples' own buffer (sized for the rows' filter bytes too), then each row's filter
// undone in place, from a copy of its filtered bytes, against the row above already
// undone. A pixel's bytes are lanes of one vector, so a pixel costs a few instructions
// whatever its size; 16-bit samples are then turned to machine order.
#include "cli/png_rows.h"

#include <emmintrin.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "cli/formats.h"

namespace qvcli {
namespace {

// The data of the file's IDAT chunks, joined, where the chunks read whole (see
// readPngRows); false otherwise.
bool imageData(const std::vector<unsigned char>& file, std::vector<std::uint8_t>* data) {
  bool inIdats = false, afterIdats = false;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = bigEndian32(file.data() + at);
    if (length > file.size() - at - 12) return false;
    const unsigned char* type = file.data() + at + 4;
    const unsigned char* chunkData = type + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (afterIdats) return false;
      if (libdeflate_crc32(0, type, length + std::size_t{4}) != bigEndian32(chunkData + length)) return false;
      data->insert(data->end(), chunkData, chunkData + length);
      inIdats = true;
    } else if (inIdats || afterIdats) {
      afterIdats = true;
      inIdats = false;
      if (std::memcmp(type, "IEND", 4) == 0) return true;
      // Critical chunks (an upper-case first letter) other than IEND are libpng's to judge.
      if ((type[0] & 0x20) == 0 || std::memcmp(type, "iTXt", 4) == 0) return false;
    }
    at += 12 + static_cast<std::size_t>(length);
  }
  return false;
}

// A pixel's bytes as 16-bit lanes (the lanes past them hold the bytes that follow it, up
// to eight in all, and are not stored), and back.
template <int kBpp>
inline __m128i load(const std::uint8_t* p) {
  if constexpr (kBpp <= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
  } else {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  }
}

template <int kBpp>
inline void store(std::uint8_t* p, __m128i v) {
  const __m128i bytes = _mm_packus_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_setzero_si128());
  if constexpr (kBpp <= 4) {
    const auto b = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(p, &b, kBpp);
  } else {
    const auto b = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
    std::memcpy(p, &b, kBpp);
  }
}

// Each lane kept to a byte's range, as the filters' sums are taken.
inline __m128i toByte(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0xFF)); }

inline __m128i magnitude(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// PNG's Paeth predictor of each lane: a left, b above, c above left; with p = a + b - c,
// pa = |p - a| = |b - c|, pb = |p - b| = |a - c|, pc = |p - c| = |(a - c) + (b - c)|.
inline __m128i paeth(__m128i a, __m128i b, __m128i c) {
  const __m128i ac = _mm_sub_epi16(a, c), bc = _mm_sub_epi16(b, c);
  const __m128i pa = magnitude(bc), pb = magnitude(ac), pc = magnitude(_mm_add_epi16(ac, bc));
  // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
  return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
}

// One pixel through filter `type` (one of PNG's): x its filtered bytes, a the pixel to
// the left, b the one above, c the one above left (zeros where the row or the picture
// begins).
inline __m128i unfiltered(std::uint8_t type, __m128i x, __m128i a, __m128i b, __m128i c) {
  switch (type) {
    case 1:
      return toByte(_mm_add_epi16(x, a));
    case 2:
      return toByte(_mm_add_epi16(x, b));
    case 3:
      return toByte(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)));
    case 4:
      return toByte(_mm_add_epi16(x, paeth(a, b, c)));
    default:
      return x;
  }
}

// One row's filter undone (the picture's last row, where their number is odd): `in` its
// filtered bytes, `up` the row above undone (zeros above the picture's first); eight
// bytes may be read from any pixel of them.
template <int kBpp>
void unfilterRow(std::uint8_t type, const std::uint8_t* in, const std::uint8_t* up, std::size_t pixels,
                 std::uint8_t* out) {
  __m128i a = _mm_setzero_si128(), c = a;
  for (std::size_t j = 0; j < pixels; ++j) {
    const std::size_t at = j * kBpp;
    const __m128i b = load<kBpp>(up + at);
    a = unfiltered(type, load<kBpp>(in + at), a, b, c);
    store<kBpp>(out + at, a);
    c = b;
  }
}

// Two rows' filters undone side by side, the second a pixel behind the first: its pixels
// above and above left are the first row's just made, held in lanes, so each row's chain
// from pixel to pixel (the Paeth predictor's a dozen steps) runs beside the other's.
// `in0` and `in1` the rows' filtered bytes, `up` the row above the first undone (zeros
// above the picture's first); eight bytes may be read from any pixel of them.
template <int kBpp>
void unfilterPair(std::uint8_t type0, const std::uint8_t* in0, std::uint8_t type1, const std::uint8_t* in1,
                  const std::uint8_t* up, std::size_t pixels, std::uint8_t* out0, std::uint8_t* out1) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a0 = zero, c0 = zero, a1 = zero, c1 = zero;
  // The first row's first pixel.
  __m128i above = load<kBpp>(up);
  __m128i made = unfiltered(type0, load<kBpp>(in0), zero, above, zero);
  store<kBpp>(out0, made);
  a0 = made;
  c0 = above;
  for (std::size_t j = 1; j < pixels; ++j) {
    const std::size_t at = j * kBpp;
    // The second row's pixel j - 1, below the first row's made last.
    const __m128i below = unfiltered(type1, load<kBpp>(in1 + at - kBpp), a1, made, c1);
    store<kBpp>(out1 + at - kBpp, below);
    a1 = below;
    c1 = made;
    // The first row's pixel j.
    above = load<kBpp>(up + at);
    made = unfiltered(type0, load<kBpp>(in0 + at), a0, above, c0);
    store<kBpp>(out0 + at, made);
    a0 = made;
    c0 = above;
  }
  const std::size_t last = (pixels - 1) * kBpp;
  store<kBpp>(out1 + last, unfiltered(type1, load<kBpp>(in1 + last), a1, made, c1));
}

// Every row's filter undone in place, two rows at a time: row y's filtered bytes (its
// filter byte first) lie at y (rowBytes + 1), its samples go to y rowBytes, which is no
// later, so rows are copied out before they are undone. `data` has eight bytes to spare
// after the rows.
template <int kBpp>
bool unfilterRows(std::uint8_t* data, int height, std::size_t rowBytes) {
  // PNG rows hold at most 2^31 pixels of 8 bytes.
  if (rowBytes == 0 || rowBytes > (std::size_t{1} << 34)) return false;
  std::vector<std::uint8_t> line0(rowBytes + 1 + 8), line1(rowBytes + 1 + 8), zeros(rowBytes + 8, 0);
  const std::uint8_t* up = zeros.data();
  const std::size_t rows = static_cast<std::size_t>(height), pixels = rowBytes / kBpp;
  std::size_t y = 0;
  for (; y + 1 < rows; y += 2) {
    std::memcpy(line0.data(), data + y * (rowBytes + 1), rowBytes + 1);
    std::memcpy(line1.data(), data + (y + 1) * (rowBytes + 1), rowBytes + 1);
    if (line0[0] > 4 || line1[0] > 4) return false;
    std::uint8_t* out0 = data + y * rowBytes;
    std::uint8_t* out1 = out0 + rowBytes;
    unfilterPair<kBpp>(line0[0], line0.data() + 1, line1[0], line1.data() + 1, up, pixels, out0, out1);
    up = out1;
  }
  if (y < rows) {
    std::memcpy(line0.data(), data + y * (rowBytes + 1), rowBytes + 1);
    if (line0[0] > 4) return false;
    unfilterRow<kBpp>(line0[0], line0.data() + 1, up, pixels, data + y * rowBytes);
  }
  return true;
}

bool unfilter(std::uint8_t* data, int height, std::size_t rowBytes, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
      return unfilterRows<1>(data, height, rowBytes);
    case 2:
      return unfilterRows<2>(data, height, rowBytes);
    case 3:
      return unfilterRows<3>(data, height, rowBytes);
    case 4:
      return unfilterRows<4>(data, height, rowBytes);
    case 6:
      return unfilterRows<6>(data, height, rowBytes);
    case 8:
      return unfilterRows<8>(data, height, rowBytes);
    default:
      return false;
  }
}

}  // namespace

bool readPngRows(const std::vector<unsigned char>& file, Raster* image) {
  if (image->width <= 0 || image->height <= 0 || image->channels < 1 || image->channels > 4 ||
      (image->depth != 8 && image->depth != 16)) {
    return false;
  }
  std::vector<std::uint8_t> data;
  if (!imageData(file, &data)) return false;
  const int bytesPerPixel = image->channels * image->depth / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(bytesPerPixel);
  const std::size_t height = static_cast<std::size_t>(image->height);
  const std::size_t filtered = height * (rowBytes + 1);
  // Room for the filter bytes, and for eight bytes read from the last pixel.
  const std::size_t room = filtered + 8;
  std::uint8_t* samples;
  if (image->depth == 16) {
    image->narrow = {};
    image->wide.resize((room + 1) / 2);
    samples = reinterpret_cast<std::uint8_t*>(image->wide.data());
  } else {
    image->wide = {};
    image->narrow.resize(room);
    samples = image->narrow.data();
  }
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return false;
  std::size_t read = 0, made = 0;
  if (libdeflate_zlib_decompress_ex(inflater.get(), data.data(), data.size(), samples, filtered, &read, &made) !=
          LIBDEFLATE_SUCCESS ||
      read != data.size() || made != filtered) {
    return false;
  }
  if (!unfilter(samples, image->height, rowBytes, bytesPerPixel)) return false;
  if (image->depth == 16) {
    image->wide.resize(image->sampleCount());
    // PNG stores samples most significant byte first.
    for (std::uint16_t& s : image->wide) s = static_cast<std::uint16_t>(s >> 8 | s << 8);
  } else {
    image->narrow.resize(image->sampleCount());
  }
  return true;
}

}  // namespace qvcli
