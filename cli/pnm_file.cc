// Binary PNM files: P5 (grey) and P6 (RGB), 8 or 16 bits (big-endian above 255).
#include <algorithm>
#include <cctype>
#include <string>

#include "cli/formats.h"

namespace qvcli {
namespace {

// Next header number, skipping blanks and comments; -1 when there is none.
long headerNumber(const std::vector<unsigned char>& b, std::size_t* pos) {
  // Blanks and comments may alternate in any number, so the loop runs until neither is next. A
  // comment ends before its newline, which the next round skips as a blank.
  while (*pos < b.size()) {
    if (b[*pos] == '#') {
      while (*pos < b.size() && b[*pos] != '\n') ++*pos;
    } else if (std::isspace(b[*pos])) {
      ++*pos;
    } else {
      break;
    }
  }
  // The limit is tested before each multiplication, so v ends at 999999999 at most and fits a
  // 32-bit long. Longer digit runs stop there, and decodePnm refuses a value that large.
  long v = 0;
  bool any = false;
  while (*pos < b.size() && std::isdigit(b[*pos]) && v < 100000000) {
    v = v * 10 + (b[*pos] - '0');
    ++*pos;
    any = true;
  }
  return any ? v : -1;
}

}  // namespace

Raster decodePnm(const std::vector<unsigned char>& b) {
  if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6'))
    throw ImageError("unsupported PNM: only P5 and P6 are read");
  std::size_t pos = 2;
  // Declarators are evaluated left to right, and the shared pos makes each call continue where the
  // last one stopped.
  const long w = headerNumber(b, &pos), h = headerNumber(b, &pos), maxval = headerNumber(b, &pos);
  if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535 || w > 1000000 || h > 1000000)
    throw ImageError("unreadable PNM header");
  if (!pixelsAllowed(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))) {
    throw ImageError(pixelLimitMessage(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)));
  }
  // Exactly one byte is skipped, since a sample may itself have the value of a blank or '#'.
  ++pos;  // the single blank after maxval
  Raster out;
  out.format = "pnm";
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = b[1] == '5' ? 1 : 3;
  out.depth = maxval > 255 ? 16 : 8;
  const std::size_t n = static_cast<std::size_t>(w) * h * out.channels;
  const std::size_t bytesPer = out.depth / 8;
  // Checked before allocating, so that a short file with a huge size in its header costs no
  // memory. It also catches a file that ends right after maxval, where pos is already past the
  // end.
  if (pos + n * bytesPer > b.size()) throw ImageError("truncated PNM file");
  out.allocate();
  const unsigned full = out.depth == 16 ? 65535u : 255u;
  const unsigned char* data = b.data() + pos;
  if (static_cast<unsigned>(maxval) == full) {
    // The usual files: samples as they stand.
    if (bytesPer == 2) {
      for (std::size_t i = 0; i < n; ++i) out.wide[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    } else {
      std::copy(data, data + n, out.narrow.begin());
    }
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Samples above maxval are clamped, otherwise the scaled value would wrap when narrowed. With
    // maxval 15 a sample of 7 becomes 7 * 255 / 15 = 119; fractions are cut off, so 50 of 100
    // gives 127.
    const unsigned v = bytesPer == 2 ? (data[2 * i] << 8) | data[2 * i + 1] : data[i];
    // Other maximum values are rescaled to the full range of the depth.
    const auto scaled = static_cast<std::uint16_t>(static_cast<unsigned long>(v > maxval ? maxval : v) * full / maxval);
    if (bytesPer == 2) {
      out.wide[i] = scaled;
    } else {
      out.narrow[i] = static_cast<std::uint8_t>(scaled);
    }
  }
  return out;
}

std::vector<unsigned char> encodePnm(const Raster& image) {
  // Alpha is dropped: grey + alpha is written as P5 and RGB + alpha as P6.
  const int channels = image.isGrey() ? 1 : 3;
  const std::string header = std::string(channels == 1 ? "P5\n" : "P6\n") + std::to_string(image.width) + " " +
                             std::to_string(image.height) + "\n" + (image.depth == 16 ? "65535\n" : "255\n");
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const std::size_t bytesPer = image.depth == 16 ? 2 : 1;
  std::vector<unsigned char> out(header.size() + pixels * channels * bytesPer);
  std::copy(header.begin(), header.end(), out.begin());
  unsigned char* d = out.data() + header.size();
  const std::size_t stride = static_cast<std::size_t>(image.channels);
  // Without alpha, 8-bit samples already lie as the file wants them.
  if (bytesPer == 1 && stride == static_cast<std::size_t>(channels)) {
    std::copy(image.narrow.begin(), image.narrow.end(), d);
    return out;
  }
  for (std::size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < channels; ++c) {
      // The stride counts the alpha sample, c does not reach it: with four channels, pixel 2 reads
      // samples 8, 9 and 10.
      const unsigned v = image.sample(p * stride + c);
      if (bytesPer == 2) {
        *d++ = static_cast<unsigned char>(v >> 8);
      }
      *d++ = static_cast<unsigned char>(v & 0xFF);
    }
  }
  return out;
}

}  // namespace qvcli
