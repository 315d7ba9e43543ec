// Fuzzes qvmorvik's image readers (JPEG, PNG, TIFF, PNM) from bytes: malformed input must
// give an ImageError, never a crash.
#include <cstdint>
#include <vector>

#include "cli/image_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool limited = (qvcli::setPixelLimit(4u << 20), true);
  (void)limited;
  const std::vector<unsigned char> bytes(data, data + size);
  try {
    const qvcli::Raster r = qvcli::decodeImage(bytes);
    if (r.samples.size() != static_cast<std::size_t>(r.width) * r.height * r.channels) __builtin_trap();
  } catch (const qvcli::ImageError&) {
  }
  return 0;
}
