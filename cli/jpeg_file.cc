// JPEG files through libjpeg-turbo. libjpeg reports errors by longjmp: each setjmp sits
// in a function whose own frame holds only plain C data.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>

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

// Decodes into *out (with `what` kHeader only the header's facts, out->jpeg); returns
// false with err->message set on failure.
bool decodeInto(const std::vector<unsigned char>& bytes, Raster* out, ErrorManager* err, Read what) {
  jpeg_decompress_struct d;
  // Zeroed so that jpeg_destroy_decompress finds no memory manager, and does nothing, if creation
  // itself fails and jumps.
  std::memset(&d, 0, sizeof d);
  setupErrors(err);
  d.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Markers are saved only if asked for before the header is read. APP1 carries Exif; APP2 carries
  // the pieces jpeg_read_icc_profile joins.
  jpeg_save_markers(&d, kExifMarker, 0xFFFF);
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  // Leaves before the size and colour checks, so facts are also given for files that a whole
  // decode would refuse.
  if (what == Read::kHeader) {
    factsOf(d, &out->jpeg);
    jpeg_destroy_decompress(&d);
    return true;
  }
  // Checked before the raster is allocated. Such refusals do not go through onError, so they write
  // the message and destroy the decoder themselves.
  if (!pixelsAllowed(d.image_width, d.image_height)) {
    std::snprintf(err->message, sizeof err->message, "%s", pixelLimitMessage(d.image_width, d.image_height).c_str());
    jpeg_destroy_decompress(&d);
    return false;
  }
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) {
    // decodeJpeg recognises this message by its first four letters; change both together.
    std::snprintf(err->message, sizeof err->message, "CMYK JPEG files are not supported");
    jpeg_destroy_decompress(&d);
    return false;
  }
  factsOf(d, &out->jpeg);
  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  if (jpeg_read_icc_profile(&d, &icc, &iccLength)) {
    out->icc.assign(icc, icc + iccLength);
    std::free(icc);
  }
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    // A marker with the identifier and nothing after it is ignored; if several qualify, the last
    // one is kept.
    if (m->marker == kExifMarker && m->data_length > 6 && std::memcmp(m->data, kExifId, 6) == 0) {
      out->exif.assign(m->data + 6, m->data + m->data_length);
    }
  }
  const bool grey = d.num_components == 1;
  d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  out->width = static_cast<int>(d.output_width);
  out->height = static_cast<int>(d.output_height);
  out->channels = grey ? 1 : 3;
  out->depth = 8;
  const std::size_t rowSamples = static_cast<std::size_t>(out->width) * out->channels;
  out->allocate();
  while (d.output_scanline < d.output_height) {
    // Rows are decoded straight into the raster. jpeg_read_scanlines advances output_scanline,
    // which ends the loop.
    JSAMPROW row = out->narrow.data() + d.output_scanline * rowSamples;
    jpeg_read_scanlines(&d, &row, 1);
  }
  // Reads on to the end-of-image marker, so a warning raised after the last row still fails the
  // decode.
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// exifBlock is the whole APP1 payload ("Exif\0\0" and the block), or empty.
bool encodeInto(const Raster& image, const unsigned char* rgb8, const std::vector<unsigned char>& exifBlock,
                int quality, bool subsample, unsigned char** stream, unsigned long* size, ErrorManager* err) {
  jpeg_compress_struct c;
  std::memset(&c, 0, sizeof c);
  setupErrors(err);
  c.err = &err->pub;
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  // With a null *stream libjpeg allocates the buffer with malloc and enlarges it as needed;
  // pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&c, stream, size);
  const int components = image.isGrey() ? 1 : 3;
  c.image_width = static_cast<JDIMENSION>(image.width);
  c.image_height = static_cast<JDIMENSION>(image.height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Needs in_color_space set already, and resets quality and sampling, so both are chosen after
  // it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (components == 3 && !subsample) {
    // The defaults give luma 2x2 and chroma 1x1, which is 4:2:0; all ones give 4:4:4.
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  }
  c.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c, TRUE);
  // Extra markers must be written after jpeg_start_compress and before the first row.
  if (!exifBlock.empty()) {
    jpeg_write_marker(&c, kExifMarker, exifBlock.data(), static_cast<unsigned>(exifBlock.size()));
  }
  if (!image.icc.empty()) jpeg_write_icc_profile(&c, image.icc.data(), static_cast<unsigned>(image.icc.size()));
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb8 + c.next_scanline * rowBytes);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

Raster decodeJpeg(const std::vector<unsigned char>& bytes) {
  Raster out;
  out.format = "jpeg";
  ErrorManager err;
  if (!decodeInto(bytes, &out, &err, Read::kWhole)) {
    // These two refusals already read as full sentences and pass unchanged; libjpeg's own texts
    // get a prefix.
    throw ImageError(std::strncmp(err.message, "CMYK", 4) == 0 || std::strstr(err.message, "megapixels")
                         ? std::string(err.message)
                         : std::string("unreadable JPEG: ") + err.message);
  }
  out.jpeg.file = std::make_shared<const std::vector<unsigned char>>(bytes);
  return out;
}

// Never reports why reading failed: input that is too short, lacks the FF D8 start or has a bad
// header gives default facts.
JpegFacts readJpegFacts(const std::vector<unsigned char>& bytes) {
  Raster header;
  ErrorManager err;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || !decodeInto(bytes, &header, &err, Read::kHeader)) {
    return JpegFacts{};
  }
  return header.jpeg;
}

std::vector<unsigned char> encodeJpeg(const Raster& image, int quality, bool subsample) {
  // JPEG holds 8 bits and no alpha: 16-bit samples are rounded, alpha is dropped.
  const int components = image.isGrey() ? 1 : 3;
  std::vector<unsigned char> converted;
  const unsigned char* samples = image.narrow.data();
  // The raster's own samples are used only when they are 8-bit with exactly the channels written;
  // RGBA, for one, is copied without its fourth sample.
  if (image.depth != 8 || image.channels != components) {
    converted.resize(static_cast<std::size_t>(image.width) * image.height * components);
    const std::size_t stride = static_cast<std::size_t>(image.channels);
    for (std::size_t p = 0; p < static_cast<std::size_t>(image.width) * image.height; ++p) {
      for (int c = 0; c < components; ++c) {
        const unsigned v = image.sample(p * stride + c);
        // Adding half the divisor rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255.
        // The largest sum, 16744192, fits in 32 bits.
        converted[p * components + c] =
            static_cast<unsigned char>(image.depth == 16 ? (v * 255u + 32767u) / 65535u : v);
      }
    }
    samples = converted.data();
  }
  std::vector<unsigned char> exifBlock;
  // A marker's 16-bit length counts its own two bytes, leaving 65533 for the payload. Exif over
  // 65527 bytes is dropped and the image is written without it.
  if (!image.exif.empty() && image.exif.size() + 6 <= 65533) {
    exifBlock.assign(kExifId, kExifId + 6);
    exifBlock.insert(exifBlock.end(), image.exif.begin(), image.exif.end());
  }
  unsigned char* stream = nullptr;
  unsigned long size = 0;
  ErrorManager err;
  const bool ok = encodeInto(image, samples, exifBlock, quality, subsample, &stream, &size, &err);
  std::vector<unsigned char> bytes;
  if (ok) bytes.assign(stream, stream + size);
  // Freed before the throw below, which would otherwise skip it.
  std::free(stream);
  if (!ok) throw ImageError(std::string("cannot write JPEG: ") + err.message);
  return bytes;
}

}  // namespace qvcli
