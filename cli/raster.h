// The command-line host's image in memory: samples at their file's depth, grey or RGB,
// with or without alpha, plus the metadata it carries from file to file.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/large_buffer.h"

namespace qvcli {

// What a JPEG file's header says about how it was compressed.
struct JpegFacts {
  bool present = false;
  int hSampling = 1;  // luma sampling factors relative to chroma: 2 x 2 is 4:2:0
  int vSampling = 1;
  int components = 0;
  bool haveTables[2] = {false, false};
  unsigned tables[2][64] = {};                             // luma and chroma quantisation tables, natural order
  std::shared_ptr<const std::vector<unsigned char>> file;  // the file itself, for its coefficients
};

// How large a pixel is, as files say it: not said, an aspect ratio alone (x : y), or
// pixels per inch, per centimetre or per metre (PNG's unit) across and down.
struct Density {
  // The numbers are the host library's (qvhostEncodePng).
  enum class Unit : std::uint8_t { kNone = 0, kAspect = 1, kPerInch = 2, kPerCentimetre = 3, kPerMetre = 4 };
  Unit unit = Unit::kNone;
  double x = 0;
  double y = 0;
  bool known() const { return unit != Unit::kNone && x > 0 && y > 0; }
  // In pixels per inch, for a physical unit.
  double xPerInch() const { return x * perInchFactor(); }
  double yPerInch() const { return y * perInchFactor(); }

 private:
  double perInchFactor() const { return unit == Unit::kPerCentimetre ? 2.54 : unit == Unit::kPerMetre ? 0.0254 : 1.0; }
};

struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  int depth = 8;     // bits per sample: 8 or 16
  // Interleaved samples, 0 .. 2^depth - 1: `narrow` holds them at depth 8, `wide` at
  // depth 16, and the other one is empty.
  LargeVector<std::uint8_t> narrow;
  LargeVector<std::uint16_t> wide;
  std::vector<std::uint8_t> icc;   // ICC profile, if any
  std::vector<std::uint8_t> exif;  // Exif block (TIFF header onwards), if any
  std::vector<std::uint8_t> xmp;   // XMP packet, if any
  // A JPEG file's segments that only JPEG output holds, marker and payload, in the file's
  // order: comments (COM), Photoshop's resources with the IPTC record (APP13), and the
  // parts of an XMP packet too large for one segment (extended XMP, APP1).
  std::vector<std::pair<int, std::vector<std::uint8_t>>> jpegSegments;
  Density density;     // JFIF density, PNG pHYs, TIFF resolution
  // A PNG file's chunks that only PNG output holds, each whole (length, type, data and
  // CRC), in the file's order: its text (tEXt, zTXt and iTXt: title, author, description
  // and the like, XMP apart) and how its samples map to colours without an ICC profile
  // (gAMA, cHRM, sRGB, cICP).
  std::vector<std::vector<std::uint8_t>> pngChunks;
  std::string format;  // "jpeg", "png", "tiff" or "pnm"
  JpegFacts jpeg;
  std::vector<std::string> warnings;  // what reading it lost, told to the user with the file's name
  // The file holds more than this image (further TIFF pages, an animation's frames): a
  // file written from it in its place would lose them.
  bool fileHoldsMore = false;

  bool hasAlpha() const { return channels == 2 || channels == 4; }
  bool isGrey() const { return channels <= 2; }
  std::size_t sampleCount() const { return static_cast<std::size_t>(width) * height * channels; }
  // Sizes the samples for width, height, channels and depth (their values undefined).
  void allocate() {
    if (depth == 16) {
      narrow = {};
      wide.resize(sampleCount());
    } else {
      wide = {};
      narrow.resize(sampleCount());
    }
  }
  // Sample i at the raster's depth, for code that does not mind a decision per sample.
  unsigned sample(std::size_t i) const { return depth == 16 ? wide[i] : narrow[i]; }
};

// A file that cannot be read or written; the message is one line for the user.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qvcli
