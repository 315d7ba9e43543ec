// JPEG files through libjpeg-turbo. libjpeg reports errors by longjmp: each setjmp sits
// in a function whose own frame holds only plain C data.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <omp.h>

#include "cli/formats.h"

namespace qvcli {
namespace {

// pub has to stay the first member: libjpeg hands back only a pointer to it, and the handlers cast
// that to the whole struct. The caller owns it, so the message can still be read after decodeInto
// or encodeInto has returned.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The text is formatted before the jump, because
// the landing code destroys the object that cinfo points to.
void onError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (level -1) mean corrupt or truncated data: treat them as errors.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) onError(cinfo);
}

// Runs before the codec object is created, since creation can already report an error.
// jpeg_std_error fills in every handler, so the two replacements must follow it.
void setupErrors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = onError;
  err->pub.emit_message = onMessage;
  err->message[0] = '\0';
}

constexpr int kExifMarker = JPEG_APP0 + 1;
const char kExifId[] = "Exif\0";  // six bytes with the terminating zero
// APP1 also holds XMP: the packet after its namespace and a zero, and the parts of a
// packet too large for one segment after the extension's.
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtendedXmpId[] = "http://ns.adobe.com/xmp/extension/";
constexpr int kPhotoshopMarker = JPEG_APP0 + 13;
static_assert(kPhotoshopMarker == kJpegPhotoshopMarker && JPEG_COM == kJpegCommentMarker);
// A segment's payload is at most this long (its length field counts itself).
constexpr std::size_t kSegmentPayload = 65533;
static_assert(kJpegXmpLimit + sizeof kXmpId == kSegmentPayload);

bool startsWith(const jpeg_saved_marker_ptr m, const char* id, std::size_t n) {
  return m->data_length >= n && std::memcmp(m->data, id, n) == 0;
}

// What a read header says about the compression.
void factsOf(const jpeg_decompress_struct& d, JpegFacts* facts) {
  facts->present = true;
  facts->components = d.num_components;
  if (d.num_components >= 3) {
    // Luma factors over those of the first chroma component: 2x2 over 1x1 gives 2 and 2 (4:2:0),
    // equal factors give 1 and 1 (4:4:4).
    facts->hSampling = d.comp_info[0].h_samp_factor / d.comp_info[1].h_samp_factor;
    facts->vSampling = d.comp_info[0].v_samp_factor / d.comp_info[1].v_samp_factor;
  }
  for (int t = 0; t < 2; ++t) {
    // Table 0 is the one the first component uses, table 1 the second's. Grey files have no second
    // component, so the slot becomes -1 and that table is left unset.
    const int slot = d.num_components > t ? d.comp_info[t].quant_tbl_no : -1;
    if (slot >= 0 && slot < NUM_QUANT_TBLS && d.quant_tbl_ptrs[slot]) {
      facts->haveTables[t] = true;
      for (int k = 0; k < 64; ++k) facts->tables[t][k] = d.quant_tbl_ptrs[slot]->quantval[k];
    }
  }
}

enum class Read { kHeader, kWhole };

// Rows [first, first + rows) of the image into out's raster, by a decoder of their own
// that passes over the rows above it (their entropy-coded data is decoded, nothing else).
// The last strip reads the stream to its end, as a whole decode does.
bool decodeStripInto(const std::vector<unsigned char>& bytes, int first, int rows, bool last, Raster* out,
                     ErrorManager* err) {
  jpeg_decompress_struct d;
  std::memset(&d, 0, sizeof d);
  setupErrors(err);
  d.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = out->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  if (first > 0) jpeg_skip_scanlines(&d, static_cast<JDIMENSION>(first));
  const std::size_t rowSamples = static_cast<std::size_t>(out->width) * out->channels;
  const JDIMENSION end = static_cast<JDIMENSION>(first + rows);
  while (d.output_scanline < end) {
    JSAMPROW row = out->narrow.data() + d.output_scanline * rowSamples;
    jpeg_read_scanlines(&d, &row, 1);
  }
  if (last) {
    jpeg_finish_decompress(&d);
  } else {
    jpeg_abort_decompress(&d);
  }
  jpeg_destroy_decompress(&d);
  return true;
}

// What the header says about decoding the stream's rows in strips.
struct StreamShape {
  bool sequentialHuffman = false;  // one sequential Huffman-coded frame
  int mcuRows = DCTSIZE;           // image rows of an MCU row
};

// Where the strips of a decode on `threads` threads begin, in rows, with the image's
// height last; one strip where the stream or the image does not lend itself to strips.
// A strip's decoder first passes over the rows above it, at about kPassOver of the cost
// of decoding them, so the strips shrink down the image to end at about the same time.
// Strips are whole MCU rows, at least kLeastMcuRows of them.
std::vector<int> decodeStrips(const StreamShape& shape, int height, int threads) {
  constexpr double kPassOver = 0.3;
  constexpr int kLeastMcuRows = 4;
  const int units = (height + shape.mcuRows - 1) / shape.mcuRows;
  const int count = std::min(threads, units / kLeastMcuRows);
  // Progressive and arithmetic-coded streams are decoded whole: passing over rows of
  // them is no cheaper than decoding them.
  if (count < 2 || !shape.sequentialHuffman) return {0, height};
  // Strip k takes T - kPassOver * start(k) of the work, T such that they fill the image.
  const double share = kPassOver / (1 - std::pow(1 - kPassOver, count));
  std::vector<int> starts = {0};
  double start = 0;
  for (int k = 1; k < count; ++k) {
    start = start * (1 - kPassOver) + share;
    const int unit = static_cast<int>(std::lround(start * units));
    if (unit > starts.back() / shape.mcuRows && unit < units) starts.push_back(unit * shape.mcuRows);
  }
  starts.push_back(height);
  return starts;
}

// The density of a JFIF header; a ratio of 1 : 1 without a unit, which encoders write
// where they know none, says nothing.
Density jfifDensity(const jpeg_decompress_struct& d) {
  Density density;
  if (!d.saw_JFIF_marker || d.X_density == 0 || d.Y_density == 0 || d.density_unit > 2) return density;
  if (d.density_unit == 0 && d.X_density == d.Y_density) return density;
  density.unit = d.density_unit == 1   ? Density::Unit::kPerInch
                 : d.density_unit == 2 ? Density::Unit::kPerCentimetre
                                       : Density::Unit::kAspect;
  density.x = d.X_density;
  density.y = d.Y_density;
  return density;
}

// Reads the header into *out: with `what` kHeader only its facts (out->jpeg), else also
// the metadata, the image's size and the stream's shape (the rows are decodeRows'
// work). Returns false with err->message set on failure.
bool decodeInto(const std::vector<unsigned char>& bytes, Raster* out, ErrorManager* err, Read what,
                StreamShape* shape) {
  jpeg_decompress_struct d;
  std::memset(&d, 0, sizeof d);
  setupErrors(err);
  d.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&d, kExifMarker, 0xFFFF);
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  if (what != Read::kHeader) {
    jpeg_save_markers(&d, kPhotoshopMarker, 0xFFFF);
    jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  }
  jpeg_read_header(&d, TRUE);
  if (what == Read::kHeader) {
    factsOf(d, &out->jpeg);
    jpeg_destroy_decompress(&d);
    return true;
  }
  if (!pixelsAllowed(d.image_width, d.image_height)) {
    std::snprintf(err->message, sizeof err->message, "%s", pixelLimitMessage(d.image_width, d.image_height).c_str());
    jpeg_destroy_decompress(&d);
    return false;
  }
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    std::snprintf(err->message, sizeof err->message, "CMYK JPEG files are not supported");
    jpeg_destroy_decompress(&d);
    return false;
  }
  factsOf(d, &out->jpeg);
  out->density = jfifDensity(d);
  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  if (jpeg_read_icc_profile(&d, &icc, &iccLength)) {
    out->icc.assign(icc, icc + iccLength);
    std::free(icc);
  }
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    if (m->marker == kExifMarker && m->data_length > 6 && std::memcmp(m->data, kExifId, 6) == 0) {
      out->exif.assign(m->data + 6, m->data + m->data_length);
    } else if (m->marker == kExifMarker && startsWith(m, kXmpId, sizeof kXmpId)) {
      out->xmp.assign(m->data + sizeof kXmpId, m->data + m->data_length);
    } else if ((m->marker == kExifMarker && startsWith(m, kExtendedXmpId, sizeof kExtendedXmpId)) ||
               m->marker == kPhotoshopMarker || m->marker == JPEG_COM) {
      out->jpegSegments.emplace_back(m->marker, std::vector<std::uint8_t>(m->data, m->data + m->data_length));
    }
  }
  const bool grey = d.num_components == 1;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_calc_output_dimensions(&d);
  out->width = static_cast<int>(d.output_width);
  out->height = static_cast<int>(d.output_height);
  out->channels = grey ? 1 : 3;
  out->depth = 8;
  shape->sequentialHuffman = !d.progressive_mode && !d.arith_code;
  shape->mcuRows = d.max_v_samp_factor * DCTSIZE;
  jpeg_destroy_decompress(&d);
  return true;
}

// The rows of a stream whose header decodeInto read into *out. Large sequential images
// are decoded in strips on all threads: the same pixels, and the same first error, as one
// decode.
bool decodeRows(const std::vector<unsigned char>& bytes, const StreamShape& shape, Raster* out, ErrorManager* err) {
  const std::vector<int> starts = decodeStrips(shape, out->height, omp_in_parallel() ? 1 : omp_get_max_threads());
  const int strips = static_cast<int>(starts.size()) - 1;
  out->allocate();
  if (strips == 1) return decodeStripInto(bytes, 0, out->height, true, out, err);
  std::vector<ErrorManager> errors(static_cast<std::size_t>(strips));
  std::vector<char> ok(static_cast<std::size_t>(strips), 0);
#pragma omp parallel for schedule(static, 1) num_threads(strips)
  for (int k = 0; k < strips; ++k) {
    ok[static_cast<std::size_t>(k)] = decodeStripInto(bytes, starts[k], starts[k + 1] - starts[k], k + 1 == strips, out,
                                                      &errors[static_cast<std::size_t>(k)]);
  }
  // Every strip's decoder reads the stream from its start: the first strip to fail met
  // the first error a whole decode meets.
  for (int k = 0; k < strips; ++k) {
    if (!ok[static_cast<std::size_t>(k)]) {
      std::memcpy(err->message, errors[static_cast<std::size_t>(k)].message, sizeof err->message);
      return false;
    }
  }
  return true;
}

// A density in the JFIF header's terms: dots per inch or per centimetre as given (per
// metre as per inch), an aspect ratio scaled into its 16 bits.
void setJfifDensity(const Density& density, jpeg_compress_struct* c) {
  if (!density.known()) return;
  double x = density.x, y = density.y;
  c->density_unit = 1;
  if (density.unit == Density::Unit::kPerCentimetre) {
    c->density_unit = 2;
  } else if (density.unit == Density::Unit::kPerMetre) {
    x = density.xPerInch();
    y = density.yPerInch();
  } else if (density.unit == Density::Unit::kAspect) {
    c->density_unit = 0;
    const double scale = std::min(1.0, 65535.0 / std::max(x, y));
    x *= scale;
    y *= scale;
  }
  const auto field = [](double v) { return static_cast<UINT16>(std::clamp(std::lround(v), 1L, 65535L)); };
  c->X_density = field(x);
  c->Y_density = field(y);
}

// The metadata segments after the Exif block and the ICC profile: the XMP packet (where
// it fits one segment) and the segments carried as they stand.
void writeSegments(jpeg_compress_struct& c, const Raster& image) {
  if (!image.xmp.empty() && image.xmp.size() <= kJpegXmpLimit) {
    std::vector<unsigned char> xmp(kXmpId, kXmpId + sizeof kXmpId);
    xmp.insert(xmp.end(), image.xmp.begin(), image.xmp.end());
    jpeg_write_marker(&c, kExifMarker, xmp.data(), static_cast<unsigned>(xmp.size()));
  }
  for (const auto& [marker, payload] : image.jpegSegments) {
    if (payload.size() <= kSegmentPayload) {
      jpeg_write_marker(&c, marker, payload.data(), static_cast<unsigned>(payload.size()));
    }
  }
}

// Rows [firstRow, firstRow + rows) of the image as a JPEG stream of their own. The first
// strip carries the metadata: exifBlock is the whole APP1 payload ("Exif\0\0" and the
// block), or empty. A restart interval (in MCUs, 0 for none) is written to the header.
bool encodeInto(const Raster& image, const unsigned char* rgb8, int firstRow, int rows,
                const std::vector<unsigned char>& exifBlock, int quality, bool subsample, unsigned restartInterval,
                unsigned char** stream, unsigned long* size, ErrorManager* err) {
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  setupErrors(err);
  c.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, stream, size);
  const int components = image.isGrey() ? 1 : 3;
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(rows);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (components == 3 && !subsample) {
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  c.dct_method = JDCT_ISLOW;
  c.restart_interval = restartInterval;
  setJfifDensity(image.density, &c);
  jpeg_start_compress(&c, TRUE);
  if (firstRow == 0 && !exifBlock.empty()) {
    jpeg_write_marker(&c, kExifMarker, exifBlock.data(), static_cast<unsigned>(exifBlock.size()));
  }
  if (firstRow == 0 && !image.icc.empty()) {
    jpeg_write_icc_profile(&c, image.icc.data(), static_cast<unsigned>(image.icc.size()));
  }
  if (firstRow == 0) writeSegments(c, image);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb8 + (firstRow + c.next_scanline) * rowBytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// MCU rows per strip of a parallel encode: each strip is one restart interval.
constexpr int kStripMcuRows = 8;

// The segments of a stream libjpeg wrote: where its frame header's height is, and where
// its entropy-coded data starts and ends (before EOI).
struct StreamLayout {
  std::size_t heightAt = 0;
  std::size_t dataBegin = 0;
  std::size_t dataEnd = 0;
};

StreamLayout layoutOf(const unsigned char* s, std::size_t n) {
  StreamLayout l;
  std::size_t at = 2;  // past SOI
  while (at + 4 <= n && s[at] == 0xFF) {
    const int marker = s[at + 1];
    const std::size_t length = (static_cast<std::size_t>(s[at + 2]) << 8) | s[at + 3];
    if (marker == 0xC0 || marker == 0xC1) l.heightAt = at + 5;
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  l.dataBegin = at;
  l.dataEnd = n - 2;  // libjpeg ends every stream with EOI
  return l;
}

// The image as one JPEG stream. Tall images are encoded in strips of kStripMcuRows MCU
// rows on all threads, each strip a restart interval of the stream: the strips' entropy-
// coded data, joined at restart markers under the first strip's headers (its height
// made the image's), decode to the same pixels as one strip would. The strips depend on
// the image alone, so the bytes do not depend on the thread count.
bool encodeStream(const Raster& image, const unsigned char* rgb8, const std::vector<unsigned char>& exifBlock,
                  int quality, bool subsample, std::vector<unsigned char>* bytes, std::string* message) {
  const int mcu = subsample && !image.isGrey() ? 16 : 8;  // 4:2:0 or one block
  const int stripRows = kStripMcuRows * mcu;
  const int strips = (image.height + stripRows - 1) / stripRows;
  const unsigned mcusPerRow = static_cast<unsigned>((image.width + mcu - 1) / mcu);
  const unsigned interval = mcusPerRow * kStripMcuRows;
  // One stream where one strip holds the image, where the interval would not fit its
  // 16 bits, and for heights JPEG cannot hold (libjpeg refuses them whole, not in strips).
  const bool whole = strips <= 1 || interval > 65535 || image.height > JPEG_MAX_DIMENSION;
  const int count = whole ? 1 : strips, rowsEach = whole ? image.height : stripRows;
  struct Strip {
    unsigned char* stream = nullptr;
    unsigned long size = 0;
    bool ok = false;
    ErrorManager err;
    Strip() = default;
    Strip(const Strip&) = delete;
    Strip& operator=(const Strip&) = delete;
    ~Strip() { std::free(stream); }
  };
  std::vector<Strip> parts(static_cast<std::size_t>(count));
#pragma omp parallel for schedule(dynamic)
  for (int i = 0; i < count; ++i) {
    Strip& p = parts[static_cast<std::size_t>(i)];
    const int first = i * rowsEach;
    p.ok = encodeInto(image, rgb8, first, std::min(rowsEach, image.height - first), exifBlock, quality, subsample,
                      whole ? 0 : interval, &p.stream, &p.size, &p.err);
  }
  std::size_t total = 0;
  for (const Strip& p : parts) {
    if (!p.ok) {
      *message = p.err.message;
      return false;
    }
    total += p.size + 2;
  }
  bytes->clear();
  bytes->reserve(total);
  for (int i = 0; i < count; ++i) {
    const Strip& p = parts[static_cast<std::size_t>(i)];
    const StreamLayout l = layoutOf(p.stream, p.size);
    if (i == 0) {
      bytes->insert(bytes->end(), p.stream, p.stream + l.dataEnd);
      (*bytes)[l.heightAt] = static_cast<unsigned char>(image.height >> 8);
      (*bytes)[l.heightAt + 1] = static_cast<unsigned char>(image.height & 0xFF);
    } else {
      bytes->push_back(0xFF);
      bytes->push_back(static_cast<unsigned char>(0xD0 + (i - 1) % 8));
      bytes->insert(bytes->end(), p.stream + l.dataBegin, p.stream + l.dataEnd);
    }
  }
  bytes->push_back(0xFF);
  bytes->push_back(0xD9);
  return true;
}

}  // namespace

Raster decodeJpeg(const std::vector<unsigned char>& bytes) {
  Raster out;
  out.format = "jpeg";
  ErrorManager err;
  StreamShape shape;
  if (!decodeInto(bytes, &out, &err, Read::kWhole, &shape) || !decodeRows(bytes, shape, &out, &err)) {
    throw ImageError(std::strncmp(err.message, "CMYK", 4) == 0 || std::strstr(err.message, "megapixels")
                         ? std::string(err.message)
                         : std::string("unreadable JPEG: ") + err.message);
  }
  out.jpeg.file = std::make_shared<const std::vector<unsigned char>>(bytes);
  return out;
}

JpegFacts readJpegFacts(const std::vector<unsigned char>& bytes) {
  Raster header;
  ErrorManager err;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
      !decodeInto(bytes, &header, &err, Read::kHeader, nullptr)) {
    return JpegFacts{};
  }
  return header.jpeg;
}

std::vector<unsigned char> encodeJpeg(const Raster& image, int quality, bool subsample) {
  // JPEG holds 8 bits and no alpha: 16-bit samples are rounded, alpha is dropped.
  const int components = image.isGrey() ? 1 : 3;
  std::vector<unsigned char> converted;
  const unsigned char* samples = image.narrow.data();
  if (image.depth != 8 || image.channels != components) {
    converted.resize(static_cast<std::size_t>(image.width) * image.height * components);
    const std::size_t stride = static_cast<std::size_t>(image.channels);
    for (std::size_t p = 0; p < static_cast<std::size_t>(image.width) * image.height; ++p) {
      for (int c = 0; c < components; ++c) {
        const unsigned v = image.sample(p * stride + c);
        converted[p * components + c] =
            static_cast<unsigned char>(image.depth == 16 ? (v * 255u + 32767u) / 65535u : v);
      }
    }
    samples = converted.data();
  }
  std::vector<unsigned char> exifBlock;
  if (!image.exif.empty() && image.exif.size() <= kJpegExifLimit) {
    exifBlock.resize(6 + image.exif.size());
    std::memcpy(exifBlock.data(), kExifId, 6);
    std::copy(image.exif.begin(), image.exif.end(), exifBlock.begin() + 6);
  }
  std::vector<unsigned char> bytes;
  std::string message;
  if (!encodeStream(image, samples, exifBlock, quality, subsample, &bytes, &message)) {
    throw ImageError("cannot write JPEG: " + message);
  }
  return bytes;
}

}  // namespace qvcli
