// A picture written by libjpeg itself in one stream (its standard tables at a quality,
// the luma's sampling factors given), for tests that compare with our own writer or need
// samplings it does not write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace qv::test {

// samples: interleaved 8-bit grey (components 1) or RGB (3), width x height. lumaH and
// lumaV: 2 and 2 for 4:2:0, 2 and 1 for 4:2:2, 1 and 1 for 4:4:4 (the colour at 1 and 1).
inline std::vector<unsigned char> libjpegStream(const std::uint8_t* samples, int width, int height, int components,
                                                int quality, int lumaH, int lumaV) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* stream = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &stream, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (components == 3) {
    c.comp_info[0].h_samp_factor = lumaH;
    c.comp_info[0].v_samp_factor = lumaV;
  }
  c.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c, TRUE);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(samples + rowBytes * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<unsigned char> bytes(stream, stream + size);
  std::free(stream);
  return bytes;
}

}  // namespace qv::test
