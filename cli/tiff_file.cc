// TIFF files through libtiff, in memory: 8 or 16-bit grey or RGB in strips, with or
// without alpha; strips deflated or uncompressed are decoded on all threads
// (readTiffStrips). The ICC profile and the XMP packet travel with the image, and so do the
// first directory's other descriptive tags with the Exif and GPS directories, as an Exif
// block.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <tiffio.h>

#include "cli/formats.h"
#include "cli/tiff_directory.h"
#include "cli/tiff_strips.h"
#include "cli/zlib_stream.h"
#include "enhance/first_failure.h"

namespace qvcli {
namespace {

// Deflate level of the strips: with the predictor, libdeflate's level 1 writes a
// 12-megapixel photograph in 55 % of level 3's time (a quarter of level 6's) for 5 % more
// bytes than level 3 (10 % more than level 6).
constexpr int kTiffDeflateLevel = 1;

thread_local char lastMessage[256];

// The horizontal predictor on one row of n samples: each sample less the same channel's
// sample of the pixel before, wrapping at the sample's width.
template <typename T>
void differenceRow(const T* in, std::size_t n, std::size_t channels, T* out) {
  for (std::size_t k = 0; k < std::min(channels, n); ++k) out[k] = in[k];
  for (std::size_t k = channels; k < n; ++k) out[k] = static_cast<T>(in[k] - in[k - channels]);
}

void onMessage(const char* module, const char* fmt, va_list ap) {
  char text[200];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::snprintf(lastMessage, sizeof lastMessage, "%s%s%s", module ? module : "", module ? ": " : "", text);
}
void onWarning(const char*, const char*, va_list) {}

// A growable memory file for libtiff's client I/O.
struct MemFile {
  std::vector<unsigned char> bytes;
  toff_t pos = 0;
};

// Reading, seeking and the size, for a MemFile and for a file's bytes read where they lie
// (MemView, below).
template <typename File>
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<File*>(h);
  const toff_t left = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
  const toff_t take = static_cast<toff_t>(n) < left ? static_cast<toff_t>(n) : left;
  std::memcpy(buf, f->bytes.data() + f->pos, take);
  f->pos += take;
  return static_cast<tsize_t>(take);
}
tsize_t writeProc(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const auto* bytes = static_cast<const unsigned char*>(buf);
  if (f->pos == f->bytes.size()) {
    f->bytes.insert(f->bytes.end(), bytes, bytes + n);  // appended: nothing cleared first
  } else {
    if (f->pos + n > f->bytes.size()) f->bytes.resize(f->pos + n);
    std::memcpy(f->bytes.data() + f->pos, bytes, static_cast<std::size_t>(n));
  }
  f->pos += n;
  return n;
}
template <typename File>
toff_t seekProc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<File*>(h);
  const toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes.size() : 0;
  f->pos = base + off;
  return f->pos;
}
template <typename File>
toff_t sizeProc(thandle_t h) {
  return static_cast<File*>(h)->bytes.size();
}
int closeProc(thandle_t) { return 0; }
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}

// libtiff's messages caught from here on: the next failure's is the one said.
void catchMessages() {
  TIFFSetErrorHandler(onMessage);
  TIFFSetWarningHandler(onWarning);
  lastMessage[0] = '\0';
}

TIFF* openForWriting(MemFile* f) {
  catchMessages();
  return TIFFClientOpen("image", "w", f, readProc<MemFile>, writeProc, seekProc<MemFile>, closeProc, sizeProc<MemFile>,
                        mapProc, unmapProc);
}

// A file's bytes read where they are, without a copy; libtiff may take them as mapped.
struct MemView {
  const std::vector<unsigned char>& bytes;
  toff_t pos = 0;
};

tsize_t noWriteProc(thandle_t, tdata_t, tsize_t) { return -1; }
int mapViewProc(thandle_t h, tdata_t* base, toff_t* size) {
  auto* f = static_cast<MemView*>(h);
  // Only read through: libtiff opened for reading does not write a mapped file.
  *base = const_cast<unsigned char*>(f->bytes.data());
  *size = f->bytes.size();
  return 1;
}

TIFF* openForReading(MemView* f) {
  catchMessages();
  return TIFFClientOpen("image", "r", f, readProc<MemView>, noWriteProc, seekProc<MemView>, closeProc, sizeProc<MemView>,
                        mapViewProc, unmapProc);
}

struct Closer {
  TIFF* tif;
  ~Closer() {
    if (tif) TIFFClose(tif);
  }
};

[[noreturn]] void fail(const std::string& what) {
  throw ImageError(what + (lastMessage[0] ? std::string(": ") + lastMessage : std::string()));
}

}  // namespace

Raster decodeTiff(const std::vector<unsigned char>& bytes) {
  MemView f{bytes};
  TIFF* tif = openForReading(&f);
  if (!tif) fail("unreadable TIFF");
  Closer closer{tif};
  uint32_t w = 0, h = 0;
  uint16_t bits = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
  if ((bits != 8 && bits != 16) || (!grey && !rgb) || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif) || w == 0 ||
      h == 0 || w > 1000000 || h > 1000000) {
    throw ImageError("unsupported TIFF: only 8 or 16-bit grey or RGB images in strips are read");
  }
  if (!pixelsAllowed(w, h)) throw ImageError(pixelLimitMessage(w, h));
  Raster out;
  out.format = "tiff";
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = spp;
  out.depth = bits;
  uint32_t iccLength = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc) {
    out.icc.assign(static_cast<unsigned char*>(icc), static_cast<unsigned char*>(icc) + iccLength);
  }
  float resolutionX = 0, resolutionY = 0;
  uint16_t resolutionUnit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolutionX) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolutionY) &&
      resolutionX > 0 && resolutionY > 0) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &resolutionUnit);
    // Without a unit, a ratio of 1 : 1 says nothing.
    if (resolutionUnit != RESUNIT_NONE || resolutionX != resolutionY) {
      out.density.unit = resolutionUnit == RESUNIT_CENTIMETER ? Density::Unit::kPerCentimetre
                         : resolutionUnit == RESUNIT_NONE     ? Density::Unit::kAspect
                                                              : Density::Unit::kPerInch;
      out.density.x = resolutionX;
      out.density.y = resolutionY;
    }
  }
  // The XMP packet travels on its own (other formats keep it apart from Exif); the rest
  // of the first directory's description as Exif.
  TiffDescription description = describeTiff(bytes.data(), bytes.size());
  out.exif = std::move(description.exif);
  out.xmp = std::move(description.xmp);
  const std::size_t rowSamples = static_cast<std::size_t>(w) * spp;
  out.allocate();
  const std::size_t rowBytes = rowSamples * (bits / 8);
  if (!readTiffStrips(tif, bytes, &out)) {
    std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    if (row.size() < rowBytes) fail("unreadable TIFF");
    // libtiff gives 16-bit samples in machine byte order.
    unsigned char* samples = bits == 16 ? reinterpret_cast<unsigned char*>(out.wide.data()) : out.narrow.data();
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, row.data(), y, 0) < 0) fail("unreadable TIFF");
      std::memcpy(samples + y * rowBytes, row.data(), rowBytes);
    }
  }
  if (const tdir_t pages = TIFFNumberOfDirectories(tif); pages > 1) {
    out.warnings.push_back("TIFF of " + std::to_string(pages) +
                           " pages: only the first is processed; the output has that page alone");
    out.fileHoldsMore = true;
  }
  return out;
}

std::vector<unsigned char> encodeTiff(const Raster& image) {
  MemFile f;
  TIFF* tif = openForWriting(&f);
  if (!tif) fail("cannot write TIFF");
  {
    Closer closer{tif};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(image.depth));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.isGrey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    const std::size_t rowSamples = static_cast<std::size_t>(image.width) * image.channels;
    const std::size_t rowBytes = rowSamples * (image.depth / 8);
    // Strips of about 1 MiB: large enough to compress well, many enough for every thread.
    const int stripRows = static_cast<int>(std::clamp<std::size_t>((std::size_t{1} << 20) / rowBytes, 1, 1 << 16));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(stripRows));
    if (image.hasAlpha()) {
      const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!image.icc.empty()) {
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(image.icc.size()), image.icc.data());
    }
    if (image.density.known()) {
      // Per metre as per centimetre; a ratio without a unit.
      const Density& d = image.density;
      const bool perMetre = d.unit == Density::Unit::kPerMetre;
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                   d.unit == Density::Unit::kAspect    ? RESUNIT_NONE
                   : d.unit == Density::Unit::kPerInch ? RESUNIT_INCH
                                                       : RESUNIT_CENTIMETER);
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(perMetre ? d.x / 100 : d.x));
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(perMetre ? d.y / 100 : d.y));
    }
    if (!image.xmp.empty()) {
      TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(image.xmp.size()), image.xmp.data());
    }
    // Each strip differenced across (the horizontal predictor, in machine byte order as
    // libtiff writes) and deflated on its own thread; libtiff writes them as they are.
    const int strips = (image.height + stripRows - 1) / stripRows;
    std::vector<LargeVector<std::uint8_t>> packed(static_cast<std::size_t>(strips));
    const std::size_t channels = static_cast<std::size_t>(image.channels);
    qv::FirstFailure failure;
#pragma omp parallel for schedule(dynamic)
    for (int i = 0; i < strips; ++i) {
      failure.run([&] {
        const int first = i * stripRows, rows = std::min(stripRows, image.height - first);
        LargeVector<std::uint8_t> strip(rowBytes * static_cast<std::size_t>(rows));
        for (int y = 0; y < rows; ++y) {
          const std::size_t at = rowSamples * static_cast<std::size_t>(first + y);
          const std::size_t to = rowSamples * static_cast<std::size_t>(y);
          if (image.depth == 16) {
            differenceRow(image.wide.data() + at, rowSamples, channels,
                          reinterpret_cast<std::uint16_t*>(strip.data()) + to);
          } else {
            differenceRow(image.narrow.data() + at, rowSamples, channels, strip.data() + to);
          }
        }
        packed[static_cast<std::size_t>(i)] = zlibStream(strip.data(), strip.size(), kTiffDeflateLevel);
      });
    }
    failure.rethrow();
    std::size_t total = f.bytes.size() + (std::size_t{1} << 16);  // the strips and the directory
    for (const LargeVector<std::uint8_t>& strip : packed) total += strip.size();
    f.bytes.reserve(total);
    for (int i = 0; i < strips; ++i) {
      LargeVector<std::uint8_t>& strip = packed[static_cast<std::size_t>(i)];
      if (TIFFWriteRawStrip(tif, static_cast<uint32_t>(i), strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
        fail("cannot write TIFF");
      }
      strip = {};
    }
  }
  if (!image.exif.empty()) {
    // libtiff writes the pixels; the metadata joins its first directory afterwards.
    addToFirstDirectory(f.bytes, metadataOnly(readFirstDirectory(image.exif.data(), image.exif.size())));
  }
  return f.bytes;
}

}  // namespace qvcli
