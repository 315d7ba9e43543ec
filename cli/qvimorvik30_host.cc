// The shared host library's C functions; no exception leaves them.
#include "cli/qvimorvik30_host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/cells_choice.h"
#include "cli/formats.h"
#include "cli/jpeg_cells.h"
#include "cli/settings_table.h"
#include "cli/tiff_directory.h"

// C linkage keeps the names unmangled for callers in other languages, and default visibility
// exports them even when the library is built with hidden symbols.
#define QVHOST_API extern "C" __attribute__((visibility("default")))

namespace {

int writeCalibrated(const qvcli::CalibratedSettings& c, float* out) {
  const float values[QVHOST_CALIBRATED_COUNT] = {c.deblockStrength,
                                                 c.strength,
                                                 c.lumaStrength,
                                                 c.lumaNoiseScale,
                                                 c.guideStrength,
                                                 c.chromaStrength,
                                                 c.chromaNoiseScale,
                                                 c.sharpen,
                                                 c.adaptiveSharpen,
                                                 c.radius,
                                                 c.colourRadius,
                                                 c.colourThreshold,
                                                 static_cast<float>(c.fullChroma),
                                                 c.deblockCells,
                                                 c.cells};
  for (int i = 0; i < QVHOST_CALIBRATED_COUNT; ++i) out[i] = values[i];
  return QVHOST_CALIBRATED_COUNT;
}

qvcli::QualityEstimate fromC(const QvhostEstimate& c) {
  qvcli::QualityEstimate e;
  e.quality = c.quality;
  e.confidence = c.confidence;
  e.samplingCode = c.sampling;
  e.basis = c.basis == 1 ? qvcli::Basis::kTables : c.basis == 2 ? qvcli::Basis::kPixels : qvcli::Basis::kNone;
  e.resaved = c.resaved != 0;
  e.tableQuality = c.tableQuality;
  e.pixels.compressed = e.basis == qvcli::Basis::kPixels;
  e.pixels.quality = c.quality;
  e.pixels.samplingCode = c.sampling;
  e.pixels.gridX = c.gridX;
  e.pixels.gridY = c.gridY;
  e.pixels.mcuX = c.mcuX;
  e.pixels.mcuY = c.mcuY;
  e.pixels.smoothUpsampling = c.smoothUpsampling != 0;
  e.pixels.clippingMoved = c.clippingMoved != 0;
  e.fileColourCells = (c.fileColourCells & 1) != 0;
  e.colourShowsOnlyTheFile = (c.fileColourCells & 2) != 0;
  e.colourOffItsCells = (c.fileColourCells & 4) != 0;
  e.earlierColourFiner = (c.fileColourCells & 8) != 0;
  e.pixels.mostlyClipped = (c.mostlyClipped & 1) != 0;
  e.pixels.colourClipped = (c.mostlyClipped & 2) != 0;
  return e;
}

}  // namespace

QVHOST_API int qvhostCalibratedSettings(int quality, int subsampled, float* out, int count) {
  if (!out || count < QVHOST_CALIBRATED_COUNT) return -1;
  return writeCalibrated(qvcli::calibratedFor(quality, subsampled != 0), out);
}

QVHOST_API int qvhostEstimateSettings(const QvhostEstimate* estimate, float* out, int count) {
  if (!estimate || !out || count < QVHOST_CALIBRATED_COUNT) return -1;
  return writeCalibrated(qvcli::calibratedFor(fromC(*estimate)), out);
}

QVHOST_API int qvhostEstimate(const unsigned char* file, size_t fileSize, const void* pixels, int bytesPerSample,
                              int width, int height, int channels, QvhostEstimate* out) {
  if (!pixels || !out || width < 1 || height < 1 || channels < 1 || channels > 4 ||
      (bytesPerSample != 1 && bytesPerSample != 2)) {
    return -1;
  }
  try {
    qvcli::JpegFacts facts;
    if (file) {
      // The file itself is at hand, as for qvmorvik: its cells can be kept.
      auto bytes = std::make_shared<const std::vector<unsigned char>>(file, file + fileSize);
      facts = qvcli::readJpegFacts(*bytes);
      if (facts.present) facts.file = std::move(bytes);
    }
    qvcli::PixelView view;
    view.data = pixels;
    view.wide = bytesPerSample == 2;
    view.width = width;
    view.height = height;
    view.channels = channels;
    view.rowSamples = static_cast<std::ptrdiff_t>(width) * channels;
    view.toEight = view.wide ? 1.f / 257.f : 1.f;
    const qvcli::QualityEstimate e = qvcli::estimateQuality(facts, view);
    QvhostEstimate c{};
    c.quality = e.quality;
    c.confidence = static_cast<float>(e.confidence);
    c.sampling = e.samplingCode;
    c.basis = static_cast<int>(e.basis);
    c.resaved = e.resaved ? 1 : 0;
    c.tableQuality = e.tableQuality;
    c.gridX = e.pixels.gridX;
    c.gridY = e.pixels.gridY;
    c.mcuX = e.pixels.mcuX;
    c.mcuY = e.pixels.mcuY;
    c.grey = channels < 3 ? 1 : 0;
    c.smoothUpsampling = e.pixels.smoothUpsampling ? 1 : 0;
    c.clippingMoved = e.pixels.clippingMoved ? 1 : 0;
    c.fileColourCells =
        (e.fileColourCells ? 1 : 0) | (e.colourShowsOnlyTheFile ? 2 : 0) | (e.colourOffItsCells ? 4 : 0) |
        (e.earlierColourFiner ? 8 : 0);
    c.mostlyClipped = (e.pixels.mostlyClipped ? 1 : 0) | (e.pixels.colourClipped ? 2 : 0);
    *out = c;
    return 1;
  } catch (...) {
    return -1;
  }
}

QVHOST_API int qvhostKeepWithinCells(const unsigned char* file, size_t fileSize, const QvhostEstimate* estimate,
                                     const unsigned char* decoded, unsigned char* rgb, int width, int height,
                                     float fraction, int command) {
  if (!estimate || !decoded || !rgb || width < 1 || height < 1 || !(fraction > 0.f && fraction <= 1.f) ||
      (command != 0 && command != 1)) {
    return -1;
  }
  try {
    const std::vector<unsigned char> bytes =
        file ? std::vector<unsigned char>(file, file + fileSize) : std::vector<unsigned char>();
    // Whether deblock changed the pixels at all.
    const bool restored =
        command != 0 ||
        std::memcmp(decoded, rgb, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) != 0;
    const qvcli::CellsChoice choice =
        qvcli::chooseCells(file ? &bytes : nullptr, fromC(*estimate), decoded, width, height, estimate->grey != 0,
                           nullptr, command == 0 ? qvcli::CellsFor::kDeblock : qvcli::CellsFor::kEnhance, restored);
    if (!choice.cells) return 0;
    qvcli::projectOntoCells(*choice.cells, rgb, fraction);
    return 1;
  } catch (...) {
    return -1;
  }
}

// The header cannot include the C++ table, so its count is a literal. qvhostPresets copies
// kEnhanceSettingCount values into an array of QVHOST_ENHANCE_SETTINGS, which would overflow if
// the table grew alone.
static_assert(QVHOST_ENHANCE_SETTINGS == qvcli::kEnhanceSettingCount, "one count of the enhance settings");

QVHOST_API int qvhostSettings(int command, QvhostSetting* out, int capacity) {
  const qvcli::SettingInfo* table = command == 0   ? qvcli::kDeblockSettings
                                    : command == 1 ? qvcli::kEnhanceSettings
                                                   : nullptr;
  if (!table) return -1;
  const int count = command == 0 ? qvcli::kDeblockSettingCount : qvcli::kEnhanceSettingCount;
  // A null out skips the loop and still returns the full count, so a caller can ask first,
  // allocate, then call again. A return value above capacity means the list was cut short.
  for (int i = 0; out && i < count && i < capacity; ++i) {
    // Only the string pointers are copied; they point at literals in the table, so the caller must
    // not free them.
    out[i] = QvhostSetting{table[i].option, table[i].help, table[i].min, table[i].max, table[i].natural};
  }
  return count;
}

QVHOST_API int qvhostPresets(QvhostPreset* out, int capacity) {
  for (int i = 0; out && i < qvcli::kEnhancePresetCount && i < capacity; ++i) {
    const qvcli::PresetInfo& p = qvcli::kEnhancePresets[i];
    out[i].name = p.name;
    out[i].description = p.description;
    // The values follow the order of kEnhanceSettings, so index i here belongs to entry i of
    // qvhostSettings with command 1.
    std::copy(p.values, p.values + qvcli::kEnhanceSettingCount, out[i].values);
  }
  return qvcli::kEnhancePresetCount;
}

namespace {

// A picture and what goes with it, as the encoders take them.
struct Picture {
  const void* pixels;
  int width, height, channels, bytesPerSample;
  const unsigned char *icc, *exif, *xmp;
  size_t iccSize, exifSize, xmpSize;
  int densityUnit;
  double densityX, densityY;

  bool valid() const {
    const bool densityOk = densityUnit == 0 || (densityUnit >= 1 && densityUnit <= 4 && densityX > 0 && densityY > 0 &&
                                                std::isfinite(densityX) && std::isfinite(densityY));
    return pixels && width > 0 && height > 0 && channels >= 1 && channels <= 4 &&
           (bytesPerSample == 1 || bytesPerSample == 2) && (icc || !iccSize) && (exif || !exifSize) &&
           (xmp || !xmpSize) && width <= (1 << 30) && height <= (1 << 30) && densityOk;
  }

  qvcli::Raster raster() const {
    qvcli::Raster r;
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.depth = 8 * bytesPerSample;
    r.allocate();
    if (r.depth == 16) {
      std::memcpy(r.wide.data(), pixels, r.sampleCount() * sizeof(std::uint16_t));
    } else {
      std::memcpy(r.narrow.data(), pixels, r.sampleCount());
    }
    if (icc) r.icc.assign(icc, icc + iccSize);
    if (exif) r.exif.assign(exif, exif + exifSize);
    if (xmp) r.xmp.assign(xmp, xmp + xmpSize);
    r.density.unit = static_cast<qvcli::Density::Unit>(densityUnit);
    r.density.x = densityX;
    r.density.y = densityY;
    return r;
  }
};

// The encoded bytes in a buffer of their own for the caller: 1, or -2 out of memory.
int handOver(const std::vector<unsigned char>& bytes, unsigned char** out, size_t* outSize) {
  auto* buffer = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (!buffer) return -2;
  std::memcpy(buffer, bytes.data(), bytes.size());
  *out = buffer;
  *outSize = bytes.size();
  return 1;
}

// Whole PNG chunks, one after the other, each of a type PNG output carries
// (isCarriedPngChunk); false where the bytes are not such.
bool readCarriedChunks(const unsigned char* chunks, size_t size, std::vector<std::vector<std::uint8_t>>* carried) {
  for (std::size_t at = 0; at < size;) {
    if (size - at < 12) return false;
    const unsigned char* chunk = chunks + at;
    const std::size_t length = qvcli::bigEndian32(chunk);
    if (!qvcli::isCarriedPngChunk(chunk + 4) || length > size - at - 12) return false;
    carried->emplace_back(chunk, chunk + 12 + length);
    at += 12 + length;
  }
  return true;
}

}  // namespace

QVHOST_API int qvhostEncodePng(const void* pixels, int width, int height, int channels, int bytesPerSample, int level,
                               const unsigned char* icc, size_t iccSize, const unsigned char* exif, size_t exifSize,
                               const unsigned char* xmp, size_t xmpSize, const unsigned char* chunks, size_t chunksSize,
                               int densityUnit, double densityX, double densityY, unsigned char** out,
                               size_t* outSize) {
  const Picture picture{pixels, width,   height,   channels, bytesPerSample, icc,      exif,
                        xmp,    iccSize, exifSize, xmpSize,  densityUnit,    densityX, densityY};
  if (!picture.valid() || !out || !outSize || level < 0 || level > 12 || (!chunks && chunksSize)) return -1;
  try {
    std::vector<std::vector<std::uint8_t>> carried;
    if (!readCarriedChunks(chunks, chunksSize, &carried)) return -1;
    qvcli::Raster r = picture.raster();
    r.pngChunks = std::move(carried);
    return handOver(qvcli::encodePng(r, level), out, outSize);
  } catch (...) {
    return -2;
  }
}

QVHOST_API int qvhostEncodeTiff(const void* pixels, int width, int height, int channels, int bytesPerSample,
                                const unsigned char* icc, size_t iccSize, const unsigned char* exif, size_t exifSize,
                                const unsigned char* xmp, size_t xmpSize, int densityUnit, double densityX,
                                double densityY, unsigned char** out, size_t* outSize) {
  const Picture picture{pixels, width,   height,   channels, bytesPerSample, icc,      exif,
                        xmp,    iccSize, exifSize, xmpSize,  densityUnit,    densityX, densityY};
  if (!picture.valid() || !out || !outSize) return -1;
  try {
    return handOver(qvcli::encodeTiff(picture.raster()), out, outSize);
  } catch (...) {
    return -2;
  }
}

QVHOST_API int qvhostTiffExif(const unsigned char* file, size_t fileSize, unsigned char** out, size_t* outSize) {
  if ((!file && fileSize) || !out || !outSize) return -1;
  *out = nullptr;
  *outSize = 0;
  try {
    const std::vector<std::uint8_t> exif = qvcli::describeTiff(file, fileSize).exif;
    return exif.empty() ? 1 : handOver(exif, out, outSize);
  } catch (...) {
    return -2;
  }
}

QVHOST_API void qvhostFree(void* buffer) { std::free(buffer); }
