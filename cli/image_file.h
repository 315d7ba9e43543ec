// Reading and writing JPEG, PNG, TIFF and PNM files, chosen by content when reading and
// by name (or an explicit format) when writing. Writing goes to a temporary file in the
// target folder that is renamed into place, so no half-written file is ever left.
#pragma once

#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/raster.h"

namespace qvcli {

// "jpeg", "png", "tiff", "pnm", or "" when the bytes are none of these.
std::string sniffFormat(const std::vector<unsigned char>& head);
// Format named by a file name's extension, or "".
std::string formatFromName(const std::string& path);

// The largest image decoded, in pixels (default 256 megapixels); larger files are refused
// from their header, before any pixel memory is taken.
constexpr std::uint64_t kDefaultPixelLimit = 256ull << 20;
void setPixelLimit(std::uint64_t pixels);
bool pixelsAllowed(std::uint64_t width, std::uint64_t height);
std::string pixelLimitMessage(std::uint64_t width, std::uint64_t height);

// Reads a whole file ("-" for standard input). Throws ImageError.
std::vector<unsigned char> readBytes(const std::string& path);
Raster decodeImage(const std::vector<unsigned char>& bytes);

// PNG deflate level: 0 stores, 1 is fastest, 12 smallest; the default compresses better
// than zlib's default level in well under half its time.
constexpr int kDefaultPngCompression = 6;

struct WriteOptions {
  std::string format;  // as formatFromName
  int pngCompression = kDefaultPngCompression;
  int jpegQuality = 95;
  bool jpegSubsample = false;  // false: 4:4:4
};

// What the writer could not keep is added to *warnings where given.
std::vector<unsigned char> encodeImage(const Raster& image, const WriteOptions& options,
                                       std::vector<std::string>* warnings = nullptr);
// Thrown by writeBytesAtomically when asked to stop before the file was in place (the
// temporary file is then removed).
class WriteStopped : public std::runtime_error {
 public:
  WriteStopped() : std::runtime_error("stopped before the output was in place") {}
};

// Whether path names something that exists and is written to as a stream rather than
// replaced: a device (/dev/null, a terminal), a pipe or a socket, also through links.
bool isStreamOutput(const std::string& path);

// Writes bytes to path ("-" for standard output) through a temporary file and rename.
// When *stop becomes non-zero before the rename, nothing is left behind. A stream output
// (isStreamOutput) is written to directly: replacing it would put a file in its place.
void writeBytesAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                          const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace qvcli
