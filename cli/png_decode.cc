// Reading PNG files through libpng: 8 and 16 bits, grey or RGB, with or without alpha;
// palette and low-depth grey are expanded. ICC (iCCP), Exif (eXIf), XMP (iTXt), the
// pixel density (pHYs), the other text chunks and the colour chunks come with the image.
// The rows of plain files (neither interlaced nor with a palette or tRNS, of 8 or 16
// bits) are read by readPngRows, where they read whole, much faster than libpng does.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

#include "cli/formats.h"
#include "cli/png_rows.h"

namespace qvcli {
namespace {

struct Reader {
  const std::vector<unsigned char>* bytes;
  std::size_t pos = 0;
};

void readData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (r->pos + n > r->bytes->size()) png_error(png, "truncated file");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}

struct Failure {
  char message[200] = "";
  char droppedProfile[200] = "";  // libpng's reason for ignoring an iCCP chunk, if it did
};

void onError(png_structp png, png_const_charp msg) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", msg);
  png_longjmp(png, 1);
}
void onWarning(png_structp png, png_const_charp msg) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  if (std::strncmp(msg, "iCCP", 4) == 0) std::snprintf(f->droppedProfile, sizeof f->droppedProfile, "%s", msg);
}

// The frame count of an animated PNG (its acTL chunk, which comes before the first IDAT),
// or 0. libpng reads only the still image.
std::uint32_t animationFrames(const std::vector<unsigned char>& bytes) {
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = bigEndian32(bytes.data() + at);
    const unsigned char* type = bytes.data() + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) return 0;
    if (std::memcmp(type, "acTL", 4) == 0) return length >= 8 ? bigEndian32(type + 4) : 0;
    if (length > bytes.size() - at - 12) return 0;
    at += 12 + static_cast<std::size_t>(length);
  }
  return 0;
}

// The file's chunks that PNG output carries as they stand (isCarriedPngChunk), the XMP
// packet's apart, where their CRC holds (a reader discards those whose CRC fails).
std::vector<std::vector<std::uint8_t>> carriedChunks(const std::vector<unsigned char>& bytes) {
  std::vector<std::vector<std::uint8_t>> found;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = bigEndian32(bytes.data() + at);
    if (length > bytes.size() - at - 12) break;
    const unsigned char* type = bytes.data() + at + 4;
    const unsigned char* data = type + 4;
    const bool xmp = std::memcmp(type, "iTXt", 4) == 0 && length >= sizeof kPngXmpKeyword &&
                     std::memcmp(data, kPngXmpKeyword, sizeof kPngXmpKeyword) == 0;
    if (isCarriedPngChunk(type) && !xmp) {
      if (static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), type, length + 4)) == bigEndian32(data + length)) {
        found.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
      }
    }
    if (std::memcmp(type, "IEND", 4) == 0) break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return found;
}

// The XMP packet of an iTXt chunk, where the text read so far has one.
void xmpOf(png_structp png, png_infop info, Raster* out) {
  png_textp text = nullptr;
  const int n = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < n; ++i) {
    if (std::strcmp(text[i].key, kPngXmpKeyword) != 0 || text[i].compression < PNG_ITXT_COMPRESSION_NONE) continue;
    const auto* packet = reinterpret_cast<const std::uint8_t*>(text[i].text);
    out->xmp.assign(packet, packet + text[i].itxt_length);
    return;
  }
}

// Fills *out; the frame holds only plain data and libpng's structures.
bool decodeInto(Reader* reader, Raster* out, Failure* failure) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Set after setjmp and freed by its handler, hence volatile.
  png_bytep* volatile rows = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    delete[] rows;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, reader, readData);
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info), fileDepth = png_get_bit_depth(png, info);
  const bool plain = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
                     (colourType & PNG_COLOR_MASK_PALETTE) == 0 && (fileDepth == 8 || fileDepth == 16) &&
                     png_get_valid(png, info, PNG_INFO_tRNS) == 0;
  if (!pixelsAllowed(png_get_image_width(png, info), png_get_image_height(png, info))) {
    const std::string message = pixelLimitMessage(png_get_image_width(png, info), png_get_image_height(png, info));
    std::snprintf(failure->message, sizeof failure->message, "%s", message.c_str());
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_read_update_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->channels = png_get_channels(png, info);
  out->depth = png_get_bit_depth(png, info);
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 length;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out->icc.assign(profile, profile + length);
  png_bytep exif;
  png_uint_32 exifLength;
  if (png_get_eXIf_1(png, info, &exifLength, &exif)) out->exif.assign(exif, exif + exifLength);
  xmpOf(png, info, out);
  png_uint_32 densityX = 0, densityY = 0;
  int densityUnit = 0;
  if (png_get_pHYs(png, info, &densityX, &densityY, &densityUnit) && densityX > 0 && densityY > 0 &&
      (densityUnit == PNG_RESOLUTION_METER || densityX != densityY)) {
    // A ratio of 1 : 1 without a unit says nothing.
    out->density.unit = densityUnit == PNG_RESOLUTION_METER ? Density::Unit::kPerMetre : Density::Unit::kAspect;
    out->density.x = densityX;
    out->density.y = densityY;
  }
  if (plain && readPngRows(*reader->bytes, out)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // Rows land in the raster's samples: 16-bit ones swapped to machine order by libpng.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  out->allocate();
  unsigned char* samples = out->depth == 16 ? reinterpret_cast<unsigned char*>(out->wide.data()) : out->narrow.data();
  if (rowBytes != static_cast<std::size_t>(out->width) * out->channels * (out->depth / 8))
    png_error(png, "unexpected row size");
  rows = new png_bytep[out->height];
  for (int y = 0; y < out->height; ++y) rows[y] = samples + rowBytes * y;
  png_read_image(png, rows);
  // Text after the pixels (XMP may come there too).
  png_read_end(png, info);
  if (out->xmp.empty()) xmpOf(png, info, out);
  delete[] rows;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

Raster decodePng(const std::vector<unsigned char>& bytes) {
  Raster out;
  out.format = "png";
  Reader reader{&bytes};
  Failure failure;
  if (!decodeInto(&reader, &out, &failure)) {
    const bool limit = std::strstr(failure.message, "megapixels") != nullptr;
    throw ImageError(limit ? std::string(failure.message) : std::string("unreadable PNG: ") + failure.message);
  }
  out.pngChunks = carriedChunks(bytes);
  if (out.icc.empty() && failure.droppedProfile[0]) {
    out.warnings.push_back(std::string("ICC profile not kept (") + failure.droppedProfile + ")");
  }
  if (const std::uint32_t frames = animationFrames(bytes); frames > 1) {
    out.warnings.push_back("animated PNG: only its still image is processed; the output has no animation (" +
                           std::to_string(frames) + " frames)");
    out.fileHoldsMore = true;
  }
  return out;
}

}  // namespace qvcli
