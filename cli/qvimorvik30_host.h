/* The host code that qvmorvik and the Python package share, as C functions:
 * the calibrated automatic settings and the JPEG quantisation cells. */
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

/* Keeps `rgb` (interleaved 8-bit RGB, width x height, rows of 3 * width bytes) within the
 * central `fraction` (0..1] of each quantisation cell of the JPEG file `file`, from which
 * `decoded` (the same layout) was plainly decoded. Returns 1 when done, 0 when the file's
 * cells are not usable or do not describe `decoded` (rgb is then unchanged), -1 for bad
 * arguments. */
int qvhostKeepWithinCells(const unsigned char* file, size_t fileSize, const unsigned char* decoded,
                          unsigned char* rgb, int width, int height, float fraction);

#ifdef __cplusplus
}
#endif

#endif
