// The shared host library's C functions; no exception leaves them.
#include "cli/qvimorvik30_host.h"

#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/jpeg_cells.h"

#define QVHOST_API extern "C" __attribute__((visibility("default")))

QVHOST_API int qvhostCalibratedSettings(int quality, int subsampled, float* out, int count) {
  if (!out || count < QVHOST_CALIBRATED_COUNT) return -1;
  const qvcli::CalibratedSettings c = qvcli::calibratedFor(quality, subsampled != 0);
  const float values[QVHOST_CALIBRATED_COUNT] = {
      c.deblockStrength, c.strength,  c.lumaStrength,    c.lumaNoiseScale, c.guideStrength, c.chromaStrength,
      c.chromaNoiseScale, c.sharpen, c.adaptiveSharpen, c.radius, c.colourRadius, c.colourThreshold,
      static_cast<float>(c.fullChroma), c.deblockCells, c.cells};
  for (int i = 0; i < QVHOST_CALIBRATED_COUNT; ++i) out[i] = values[i];
  return QVHOST_CALIBRATED_COUNT;
}

QVHOST_API int qvhostKeepWithinCells(const unsigned char* file, size_t fileSize, const unsigned char* decoded,
                                     unsigned char* rgb, int width, int height, float fraction) {
  if (!file || !decoded || !rgb || width < 1 || height < 1 || !(fraction > 0.f && fraction <= 1.f)) return -1;
  try {
    const std::vector<unsigned char> bytes(file, file + fileSize);
    const std::optional<qvcli::JpegCells> cells = qvcli::cellsFor(bytes, decoded, width, height);
    if (!cells) return 0;
    qvcli::projectOntoCells(*cells, rgb, fraction);
    return 1;
  } catch (...) {
    return -1;
  }
}
