// libjpeg-turbo behind a raw-data interface. libjpeg reports errors by longjmp, so each
// setjmp lives in a function whose frame holds only plain C data.
#include "primitives/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace qv::prim {

namespace {

// pub has to stay the first member: libjpeg hands back a pointer to it, and onError casts that
// pointer to the whole struct to reach jump.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return. The jump lands in the setjmp of encode or decode,
// which destroys the codec object and returns 0.
void onError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
// Replaces the default handler, which would print messages to stderr.
void silent(j_common_ptr) {}

// Destination of exactly the caller's buffer: running out of room is an error.
void initDestination(j_compress_ptr) {}
// Returning FALSE would ask libjpeg to suspend, but error_exit jumps away first, so the return
// only satisfies the signature.
boolean bufferFull(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_BUFFER_SIZE;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  return FALSE;
}
// Nothing to flush: the bytes are already in the caller's buffer, and encode derives their number
// from free_in_buffer.
void termDestination(j_compress_ptr) {}

// jpeg_std_error fills in every handler, so the two replacements must follow it.
void setupErrors(ErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = onError;
  err->pub.output_message = silent;
}

// Rows of one iMCU row of every component, for the raw-data calls.
void rowPointers(const JpegPlanes& planes, const JpegGeometry& g, int imcuRow, int vFactor0, JSAMPROW rows[3][16],
                 JSAMPARRAY arrays[3]) {
  for (int c = 0; c < 3; ++c) {
    const int v = c == 0 ? vFactor0 : 1;
    const int lines = 8 * v;
    for (int i = 0; i < lines; ++i) {
      // Rows past the plane's end repeat its last row instead of pointing outside it. For height
      // 20 with k2x2 the planes have 32 and 16 rows, and iMCU row 1 takes luma rows 16 to 31 and
      // chroma rows 8 to 15.
      const int r = imcuRow * lines + i;
      rows[c][i] = planes.data[c] + static_cast<std::ptrdiff_t>(r < g.height[c] ? r : g.height[c] - 1) * planes.step[c];
    }
    arrays[c] = rows[c];
  }
}

std::size_t encode(const JpegPlanes& planes, const JpegGeometry& g, int width, int height, JpegSampling sampling,
                   int quality, unsigned char* buffer, std::size_t capacity) {
  jpeg_compress_struct c;
  ErrorManager err;
  jpeg_destination_mgr dest;
  JSAMPROW rows[3][16];
  JSAMPARRAY arrays[3];
  // Zeroing first lets the error path destroy the object even when its creation fails, because
  // destroying skips a null memory manager.
  std::memset(&c, 0, sizeof c);
  setupErrors(&err);
  c.err = &err.pub;
  // Must be armed before the first library call that can fail, as onError jumps here.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return 0;
  }
  jpeg_create_compress(&c);
  dest.next_output_byte = buffer;
  dest.free_in_buffer = capacity;
  dest.init_destination = initDestination;
  dest.empty_output_buffer = bufferFull;
  dest.term_destination = termDestination;
  c.dest = &dest;
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  // Sets the components' sampling factors and table numbers to defaults, so the assignments below
  // have to come after it.
  jpeg_set_colorspace(&c, JCS_YCbCr);
  const int h0 = sampling == JpegSampling::k1x1 ? 1 : 2;
  const int v0 = sampling == JpegSampling::k2x2 ? 2 : 1;
  c.comp_info[0].h_samp_factor = h0;
  c.comp_info[0].v_samp_factor = v0;
  for (int i = 1; i < 3; ++i) {
    c.comp_info[i].h_samp_factor = 1;
    c.comp_info[i].v_samp_factor = 1;
  }
  c.comp_info[0].quant_tbl_no = 0;
  c.comp_info[1].quant_tbl_no = 1;
  c.comp_info[2].quant_tbl_no = 1;
  for (int t = 0; t < 2; ++t) {
    // TRUE limits entries to 255, as baseline needs and as jpegScaledStep does. At quality 75 the
    // factor is 50, and a base of 16 becomes (16 * 50 + 50) / 100 = 8.
    jpeg_add_quant_table(&c, t, kJpegBaseTables[t], jpegScaleFactor(quality), TRUE);
  }
  c.raw_data_in = TRUE;
  c.dct_method = JDCT_ISLOW;
  c.optimize_coding = FALSE;
  c.write_JFIF_header = FALSE;
  jpeg_start_compress(&c, TRUE);
  // Each call advances next_scanline by 8 * v0 image rows, so height 20 with v0 = 2 takes two
  // passes, the second reaching into the padding rows.
  for (int imcu = 0; c.next_scanline < c.image_height; ++imcu) {
    rowPointers(planes, g, imcu, v0, rows, arrays);
    jpeg_write_raw_data(&c, arrays, static_cast<JDIMENSION>(8 * v0));
  }
  jpeg_finish_compress(&c);
  // Valid only after jpeg_finish_compress, which writes out the last bits and the end marker.
  const std::size_t used = capacity - dest.free_in_buffer;
  jpeg_destroy_compress(&c);
  return used;
}

int decode(const JpegPlanes& planes, const JpegGeometry& g, int width, int height, const unsigned char* stream,
           std::size_t bytes) {
  jpeg_decompress_struct d;
  ErrorManager err;
  JSAMPROW rows[3][16];
  JSAMPARRAY arrays[3];
  std::memset(&d, 0, sizeof d);
  setupErrors(&err);
  d.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, static_cast<unsigned long>(bytes));
  // The planes were sized from the caller's dimensions, so a stream that disagrees is refused
  // before any sample is written.
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.num_components != 3 ||
      d.image_width != static_cast<JDIMENSION>(width) || d.image_height != static_cast<JDIMENSION>(height)) {
    jpeg_destroy_decompress(&d);
    return 0;
  }
  // Raw output bypasses upsampling and colour conversion, leaving component samples that fit the
  // same planes.
  d.raw_data_out = TRUE;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  const int v0 = d.comp_info[0].v_samp_factor;
  for (int imcu = 0; d.output_scanline < d.output_height; ++imcu) {
    rowPointers(planes, g, imcu, v0, rows, arrays);
    // Zero means that no rows were delivered; without the break the scanline count would stand
    // still and the loop would not end.
    if (jpeg_read_raw_data(&d, arrays, static_cast<JDIMENSION>(8 * v0)) == 0) break;
  }
  const bool complete = d.output_scanline >= d.output_height;
  // Finishing before all rows are read is itself a libjpeg error, so an incomplete image is only
  // destroyed.
  if (complete) jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return complete ? 1 : 0;
}

}  // namespace

JpegGeometry jpegGeometry(int width, int height, JpegSampling sampling) {
  JpegGeometry g;
  g.mcuWidth = sampling == JpegSampling::k1x1 ? 8 : 16;
  g.mcuHeight = sampling == JpegSampling::k2x2 ? 16 : 8;
  // Rounds up to whole MCUs: width 17 with k2x1 gives 2 MCUs across, so luma is 32 wide and chroma
  // 16.
  const int across = (width + g.mcuWidth - 1) / g.mcuWidth;
  const int down = (height + g.mcuHeight - 1) / g.mcuHeight;
  g.width[0] = across * g.mcuWidth;
  g.height[0] = down * g.mcuHeight;
  for (int c = 1; c < 3; ++c) {
    g.width[c] = across * 8;
    g.height[c] = down * 8;
  }
  return g;
}

std::size_t jpegStreamBound(int width, int height, JpegSampling sampling) {
  const JpegGeometry g = jpegGeometry(width, height, sampling);
  // Counted in size_t because the byte total of a large image exceeds 32 bits. A 16 x 16 image
  // with k2x2 has 4 + 1 + 1 blocks, giving 6 * 416 + 2048 = 4544 bytes.
  std::size_t blocks = 0;
  for (int c = 0; c < 3; ++c)
    blocks += static_cast<std::size_t>(g.width[c] / 8) * static_cast<std::size_t>(g.height[c] / 8);
  // A block codes at most (16 + 11) + 63 * (16 + 10) bits = 207.5 bytes; stuffing a zero
  // after every 0xFF byte at most doubles that.
  return blocks * 416 + 2048;
}

void jpegScaleTable(const unsigned base[64], int quality, unsigned out[64]) {
  // Gives the same entries as the jpeg_add_quant_table call in encode, so a quantiser built from
  // them matches the stream's tables.
  for (int i = 0; i < 64; ++i) out[i] = jpegScaledStep(base[i], quality);
}

int jpegCodeRaw(const JpegPlanes& planes, int width, int height, JpegSampling sampling, int quality,
                unsigned char* buffer, std::size_t capacity) {
  // A JPEG frame header stores each dimension in 16 bits; empty images are refused too.
  if (width < 1 || height < 1 || width > 65535 || height > 65535 || !buffer) return 0;
  const JpegGeometry g = jpegGeometry(width, height, sampling);
  // encode only reads the planes and finishes before decode overwrites them, so one set serves
  // both, and a failed encode leaves them unchanged.
  const std::size_t bytes = encode(planes, g, width, height, sampling, quality, buffer, capacity);
  if (bytes == 0) return 0;
  return decode(planes, g, width, height, buffer, bytes);
}

}  // namespace qv::prim
