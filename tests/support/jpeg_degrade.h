// Test pictures: reading a photograph, JPEG compression with libjpeg's ordinary
// settings (4:2:0), PSNR and a blockiness measure.
#pragma once

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "tests/support/fake_host.h"

namespace qv::test {

// An RGB PNG file as an 8-bit image; an empty image when it cannot be read.
inline HostImage readPng(const std::string& path) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&im, path.c_str())) return HostImage(0, 0, 1, 0);
  im.format = PNG_FORMAT_RGB;
  HostImage out(static_cast<int>(im.width), static_cast<int>(im.height), 1, 0);
  if (!png_image_finish_read(&im, nullptr, out.data(), out.step, nullptr)) return HostImage(0, 0, 1, 0);
  return out;
}

// Mean |step| across vertical 8-pixel block boundaries, less the mean |step| in the
// middle of the blocks: about 0 for a natural picture, large for a blocky one.
inline double blockiness(const HostImage& a) {
  double edge = 0, inner = 0;
  long n = 0;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t* r = a.bytes.data() + static_cast<std::size_t>(y) * a.step;
    for (int x = 8; x + 4 < a.width; x += 8) {
      for (int c = 0; c < 3; ++c) {
        edge += std::abs(r[3 * x + c] - r[3 * (x - 1) + c]);
        inner += std::abs(r[3 * (x + 4) + c] - r[3 * (x + 3) + c]);
        ++n;
      }
    }
  }
  return (edge - inner) / static_cast<double>(n);
}

// The picture after a JPEG encode (quality q, 4:2:0) and decode by libjpeg.
inline HostImage jpegDegrade(const HostImage& src, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* stream = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &stream, &size);
  c.image_width = src.width;
  c.image_height = src.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(src.bytes.data()) + c.next_scanline * src.step;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);

  jpeg_decompress_struct d{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  HostImage out(src.width, src.height, 1, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + d.output_scanline * out.step;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::free(stream);
  return out;
}

inline double psnr(const HostImage& a, const HostImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < 3 * a.width; ++x) {
      const double d = static_cast<double>(a.bytes[y * a.step + x]) - b.bytes[y * b.step + x];
      sum += d * d;
    }
  const double mse = sum / (3.0 * a.width * a.height);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace qv::test
