/* The host code that qvmorvik and the Python package share, as C functions: the JPEG
 * history of an image (from a JPEG file's tables, its pixels, or both), the calibrated
 * automatic settings, the quantisation cells, and the table of settings and presets. */
#ifndef QVIMORVIK30_HOST_H
#define QVIMORVIK30_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of values qvhostCalibratedSettings writes. */
#define QVHOST_CALIBRATED_COUNT 15

/* The calibrated settings for a JPEG quality (1..100) and whether the file's chroma is
 * subsampled, in this order: deblock strength; enhance strength, luma threshold, luma
 * scale, guide, colour threshold (Cb and Cr), colour scale, sharpening gain, adaptive
 * sharpening, sharpening radius, colour radius, colour threshold of the alignment,
 * recompression at 4:4:4 (1) or at the file's sampling (0), and the part of each
 * quantisation cell that deblock's and enhance's results are kept in. Returns the number
 * written, or -1 when `count` is below QVHOST_CALIBRATED_COUNT or `out` is null. */
int qvhostCalibratedSettings(int quality, int subsampled, float* out, int count);

/* An image's JPEG history, as `qvmorvik info` reports it. */
typedef struct QvhostEstimate {
  int quality;          /* 1..100 on the scale of the standard tables; 100: no sign of JPEG */
  float confidence;     /* 0..1 */
  int sampling;         /* 0 4:4:4 (or grey, or none), 1 4:2:2, 2 4:2:0 */
  int basis;            /* 0 no sign of JPEG compression, 1 the file's tables, 2 the pixels */
  int resaved;          /* 1: a JPEG file whose pixels show an earlier, lower quality */
  int tableQuality;     /* a JPEG file's tables' quality; 0 without a file */
  int gridX, gridY;     /* where the pixels' 8 x 8 blocks start (basis 2) */
  int mcuX, mcuY;       /* where their MCUs start */
  int grey;             /* the pixels are grey */
  int smoothUpsampling; /* subsampled colour was decoded with smooth upsampling */
  int clippingMoved;    /* a later save moved clipped samples a few levels off 0 and 255 */
  int fileColourCells;  /* bits. 1: a re-save that subsampled the colour, a little above the
                           earlier quality or where the colour shows only the file's steps:
                           deblock keeps the file's own cells, and enhance (close to the
                           earlier quality, or from 60 up) the earlier luma's cells and the
                           file's colour cells. 2: a re-save that subsampled the colour whose
                           colour shows at least one step of the file's and none of its own:
                           where deblock leaves it as it is, it stays so below an earlier
                           quality of 75 and is kept within the file's own cells above.
                           4: a re-save that subsampled the colour whose colour shows none
                           of the file's steps alone but lies anywhere in the earlier
                           colour cells. 8: a re-save that subsampled the colour whose
                           earlier colour was read at a finer sampling than the file's.
                           With 2 or 4, enhance does not align the colour to the luma's
                           edges; where the picture is mostly clipped, with 2, 4 or 8
                           from an earlier quality of 18 up; and where it is mostly
                           clipped in its colour (mostlyClipped 3), with 8, enhance's
                           strength is 0.2 lower from an earlier quality of 21 up */
  int mostlyClipped;    /* bits. 1: more than half the pixels have a sample within 4.5
                           levels of 0 or 255: deblock's automatic strength is 0. 2: more
                           than one pixel in twenty has such a sample and is neither white
                           nor black (saturated or blown colour) */
} QvhostEstimate;

/* The calibrated settings for an image's JPEG history `estimate` (from qvhostEstimate), as
 * qvmorvik takes them with --strength auto: those of its quality and sampling, but for
 * what the estimate itself changes (mostlyClipped). The same order and returns as
 * qvhostCalibratedSettings; -1 also when `estimate` is null. */
int qvhostEstimateSettings(const QvhostEstimate* estimate, float* out, int count);

/* Estimates the JPEG history of `pixels` (interleaved, rows of width x channels samples,
 * channels 1..4, bytesPerSample 1 or 2 with 16-bit samples at full range), decoded from
 * the JPEG file `file` (fileSize bytes) or from anything else (file null). Returns 1, or
 * -1 for bad arguments. */
int qvhostEstimate(const unsigned char* file, size_t fileSize, const void* pixels, int bytesPerSample, int width,
                   int height, int channels, QvhostEstimate* out);

/* Keeps `rgb` (interleaved 8-bit RGB, width x height, rows of 3 * width bytes), the result
 * of `command` (0 deblock, 1 enhance), within the central `fraction` (0..1] of the
 * quantisation cells of its JPEG history `estimate` (from qvhostEstimate): the file's own
 * (file non-null) when they describe `decoded`, the plain decode in the same layout, and
 * the file is no re-save; else those the pixels show (under a re-save whose colour the
 * file's cells tell, fileColourCells, the file's own for deblock, and for enhance as that
 * field says the earlier luma's and the file's colour cells). Where deblock left `rgb` the
 * same as `decoded`, a re-save is kept within the file's own cells where its earlier
 * history lies off the file's MCUs (mcuX, mcuY not 0) or its colour lies anywhere in the
 * earlier history's colour cells alike, and as fileColourCells bit 2 says.
 * Returns 1 when done, 0 when there are no cells to keep to (rgb is then unchanged), -1 for
 * bad arguments. */
int qvhostKeepWithinCells(const unsigned char* file, size_t fileSize, const QvhostEstimate* estimate,
                          const unsigned char* decoded, unsigned char* rgb, int width, int height, float fraction,
                          int command);

/* One setting of a processing command: its name (qvmorvik's option without the dashes; the
 * Python keyword is the name with underscores for dashes), its help, its range and its
 * natural default. The strings live as long as the library. */
typedef struct QvhostSetting {
  const char* option;
  const char* help;
  double min, max, natural;
} QvhostSetting;

/* Number of values of a preset (the enhance command's settings). */
#define QVHOST_ENHANCE_SETTINGS 15

/* The settings of command 0 (deblock, qvMorvikRGB3) or 1 (enhance, qvEnhJpegRGB) in the
 * order of the export's parameters: writes at most `capacity` into `out` (null to ask) and
 * returns how many the command has, or -1 for an unknown command. */
int qvhostSettings(int command, QvhostSetting* out, int capacity);

/* An enhance preset: its name, what it does, and a value for each enhance setting. */
typedef struct QvhostPreset {
  const char* name;
  const char* description;
  float values[QVHOST_ENHANCE_SETTINGS];
} QvhostPreset;

/* The enhance presets, the natural one first: writes at most `capacity` into `out` (null
 * to ask) and returns how many there are. */
int qvhostPresets(QvhostPreset* out, int capacity);

/* Encodes `pixels` as PNG the way qvmorvik writes it: interleaved samples in rows of
 * width x channels one after the other (channels 1 grey, 2 grey + alpha, 3 RGB, 4 RGB +
 * alpha), 1 or 2 bytes a sample (2: 16-bit samples in the machine's order), deflated at
 * `level` (0 none, 1 fastest .. 12 smallest, as --png-compression; 6 is qvmorvik's
 * default) on the calling thread's OpenMP threads; an ICC profile, an Exif block (TIFF
 * header onwards) and an XMP packet go with it where given (null or size 0 for none; a
 * profile that does not describe the picture is left out), PNG chunks written as they
 * stand (text: tEXt, zTXt, iTXt; colour: gAMA, cHRM, sRGB, cICP; each whole: length,
 * type, data and CRC, one after the other, as a PNG file holds them), and the pixel
 * density where
 * densityUnit is not 0: 1 an aspect ratio densityX : densityY, 2 pixels per inch, 3 per
 * centimetre, 4 per metre (densityX and densityY above 0). On success *out is a buffer
 * of *outSize bytes that qvhostFree releases, and it returns 1; -1 for bad arguments
 * (nothing written), -2 when the picture could not be encoded (out of memory). */
int qvhostEncodePng(const void* pixels, int width, int height, int channels, int bytesPerSample, int level,
                    const unsigned char* icc, size_t iccSize, const unsigned char* exif, size_t exifSize,
                    const unsigned char* xmp, size_t xmpSize, const unsigned char* chunks, size_t chunksSize,
                    int densityUnit, double densityX, double densityY, unsigned char** out, size_t* outSize);

/* Encodes `pixels` (as qvhostEncodePng takes them) as TIFF the way qvmorvik writes it:
 * deflated strips on the calling thread's OpenMP threads, with the ICC profile, the Exif
 * block's tags (into the TIFF's own directories), the XMP packet (tag 700) and the pixel
 * density (as qvhostEncodePng) where given. Returns as qvhostEncodePng. */
int qvhostEncodeTiff(const void* pixels, int width, int height, int channels, int bytesPerSample,
                     const unsigned char* icc, size_t iccSize, const unsigned char* exif, size_t exifSize,
                     const unsigned char* xmp, size_t xmpSize, int densityUnit, double densityX, double densityY,
                     unsigned char** out, size_t* outSize);

/* The description of a TIFF file (`file`, fileSize bytes) as qvmorvik carries it into
 * other formats: its first directory's tags that do not describe the pixels' storage
 * (camera, dates, resolution, orientation, copyright) with its Exif and GPS directories,
 * as an Exif block (TIFF header onwards), the XMP packet left out. On success *out is a
 * buffer of *outSize bytes that qvhostFree releases (null and 0 where the file has no
 * such tags), and it returns 1; -1 for bad arguments, -2 out of memory. A file that is
 * no TIFF gives no tags. */
int qvhostTiffExif(const unsigned char* file, size_t fileSize, unsigned char** out, size_t* outSize);

/* Releases a buffer qvhostEncodePng, qvhostEncodeTiff or qvhostTiffExif gave; null is
 * allowed. */
void qvhostFree(void* buffer);

#ifdef __cplusplus
}
#endif

#endif
