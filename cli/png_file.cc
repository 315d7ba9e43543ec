// PNG files through libpng: 8 and 16 bits, grey or RGB, with or without alpha; palette
// and low-depth grey are expanded. ICC (iCCP) and Exif (eXIf) travel with the image.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <png.h>

#include "cli/formats.h"

namespace qvcli {
namespace {

// Turns PNG bytes in memory into a Raster and back, with libpng reading and writing through
// callbacks. The outer functions, decodePng and encodePng, own the byte buffers and the Failure,
// and throw ImageError when the work below them returns false. That work is done in decodeInto and
// encodeInto, which each arm a setjmp before the calls that may fail; onError stores libpng's text
// in the shared Failure and jumps back there. A Raster holds one element per sample at either
// depth, so byte order is dealt with only on the way in and out.
struct Reader {
  const std::vector<unsigned char>* bytes;
  std::size_t pos = 0;
};

void readData(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // png_error does not return, so the copy runs only when n bytes are left: with 100 bytes and pos
  // at 96, a read of 4 passes and one of 8 fails.
  if (r->pos + n > r->bytes->size()) png_error(png, "truncated file");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}

// Only appends, so what a failed attempt wrote stays in the vector until the caller clears it.
void writeData(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Memory needs no flush, but a null callback would make libpng use its stdio one, which takes the
// io pointer for a FILE.
void flushData(png_structp) {}

struct Failure {
  char message[200] = "";
};

void onError(png_structp png, png_const_charp msg) {
  auto* f = static_cast<Failure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", msg);
  // libpng does not allow an error handler to return. The jump runs no destructors, so the
  // functions that call setjmp free their arrays by hand.
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// Fills *out; the frame holds only plain data and libpng's structures.
bool decodeInto(Reader* reader, Raster* out, Failure* failure) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, failure, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Set after setjmp and freed by its handler, hence volatile.
  png_bytep* volatile rows = nullptr;
  unsigned char* volatile data = nullptr;
  // A failed info allocation and a later jump share this cleanup; arrays not yet allocated are
  // still null, which delete[] accepts.
  if (!info || setjmp(png_jmpbuf(png))) {
    delete[] rows;
    delete[] data;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, reader, readData);
  png_read_info(png, info);
  if (!pixelsAllowed(png_get_image_width(png, info), png_get_image_height(png, info))) {
    const std::string message = pixelLimitMessage(png_get_image_width(png, info), png_get_image_height(png, info));
    std::snprintf(failure->message, sizeof failure->message, "%s", message.c_str());
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  // Makes the getters below describe the expanded rows: a 4-bit palette image without tRNS now
  // reports 3 channels of 8 bits.
  png_read_update_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->channels = png_get_channels(png, info);
  out->depth = png_get_bit_depth(png, info);
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 length;
  // The profile belongs to info and goes with it, so it is copied out here.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out->icc.assign(profile, profile + length);
  png_bytep exif;
  png_uint_32 exifLength;
  if (png_get_eXIf_1(png, info, &exifLength, &exif)) out->exif.assign(exif, exif + exifLength);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  data = new unsigned char[rowBytes * out->height];
  rows = new png_bytep[out->height];
  for (int y = 0; y < out->height; ++y) rows[y] = data + rowBytes * y;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  const std::size_t n = static_cast<std::size_t>(out->width) * out->height * out->channels;
  out->samples.resize(n);
  // Rows have no padding at 8 or 16 bits, so one index runs through them all. Swapped 16-bit
  // samples have the low byte first: 0x1234 arrives as 34 12 and is joined as 0x34 | 0x12 << 8.
  for (std::size_t i = 0; i < n; ++i) {
    out->samples[i] = out->depth == 16 ? static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)) : data[i];
  }
  delete[] data;
  delete[] rows;
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool encodeInto(const Raster& image, const std::vector<unsigned char>& packed, std::vector<unsigned char>* out,
                Failure* failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, failure, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  png_bytep* volatile rows = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    delete[] rows;
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, writeData, flushData);
  // Indexed by channel count, 1 to 4; entry 0 is a filler.
  const int colourType[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), image.depth,
               colourType[image.channels], PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.icc.empty()) {
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, image.icc.data(),
                 static_cast<png_uint_32>(image.icc.size()));
  }
  if (!image.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(image.exif.size()), const_cast<png_bytep>(image.exif.data()));
  }
  // Writes the chunks that precede the pixels, so the profile and Exif must be set before this
  // call.
  png_write_info(png, info);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * image.channels * (image.depth / 8);
  rows = new png_bytep[image.height];
  for (int y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(packed.data() + rowBytes * y);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  delete[] rows;
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Raster decodePng(const std::vector<unsigned char>& bytes) {
  Raster out;
  out.format = "png";
  Reader reader{&bytes};
  Failure failure;
  if (!decodeInto(&reader, &out, &failure)) {
    // The limit's message is recognised by this word and passed on without the prefix.
    const bool limit = std::strstr(failure.message, "megapixels") != nullptr;
    throw ImageError(limit ? std::string(failure.message) : std::string("unreadable PNG: ") + failure.message);
  }
  return out;
}

std::vector<unsigned char> encodePng(const Raster& image) {
  // PNG stores 16-bit samples big-endian.
  std::vector<unsigned char> packed(image.samples.size() * (image.depth / 8));
  for (std::size_t i = 0; i < image.samples.size(); ++i) {
    if (image.depth == 16) {
      packed[2 * i] = static_cast<unsigned char>(image.samples[i] >> 8);
      packed[2 * i + 1] = static_cast<unsigned char>(image.samples[i] & 0xFF);
    } else {
      packed[i] = static_cast<unsigned char>(image.samples[i]);
    }
  }
  std::vector<unsigned char> out;
  Failure failure;
  if (encodeInto(image, packed, &out, &failure)) return out;
  if (!image.icc.empty()) {
    // libpng refuses malformed ICC profiles; the picture is still worth writing.
    std::fprintf(stderr, "warning: ICC profile not kept (%s)\n", failure.message);
    Raster plain = image;
    plain.icc.clear();
    // The first attempt may have written a signature and header already, and encodeInto would
    // append after them.
    out.clear();
    if (encodeInto(plain, packed, &out, &failure)) return out;
  }
  throw ImageError(std::string("cannot write PNG: ") + failure.message);
}

}  // namespace qvcli
