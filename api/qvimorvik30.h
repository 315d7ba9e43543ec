/*
 * qvimorvik30: JPEG artifact removal and enhancement of 8- and 16-bit RGB images.
 * The whole public interface: the image request record, its callbacks and six functions.
 */
#ifndef QVIMORVIK30_H_
#define QVIMORVIK30_H_

#define QV_VERSION_MAJOR 30
#define QV_VERSION_MINOR 0
#define QV_VERSION_PATCH 0

#if defined(_WIN32)
#define QV_CDECL __cdecl
#if defined(QV_BUILDING_LIBRARY)
#define QV_API __declspec(dllexport)
#else
#define QV_API __declspec(dllimport)
#endif
#else
#define QV_CDECL
#define QV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Pixel formats: three interleaved samples per pixel, kept in memory order. */
enum {
  FormatRGB8 = 1, /**< 3 bytes per pixel, samples 0..255 */
  FormatRGB16 = 3 /**< 6 bytes per pixel, machine byte order; full scale is 32768 */
};

/** Host allocator for the strip buffer: a block of at least `bytes` bytes, or NULL. */
typedef void*(QV_CDECL* BufferAllocCallback)(int bytes, void* userData);
/** Host release of a block obtained from the BufferAllocCallback. */
typedef void(QV_CDECL* BufferFreeCallback)(void* block, void* userData);
/**
 * Progress once per tile, in order, on the thread that called the processing function,
 * before the tile is written back: `done` of `total` (always 10000). Return 0 to cancel.
 */
typedef int(QV_CDECL* ProgressCallback)(int done, int total, void* userData);

/** One processing job. The library only reads it; the host owns every buffer. */
typedef struct ImageRequest {
  int pixelFormat;                 /**< FormatRGB8 or FormatRGB16 */
  const void* srcPixels;           /**< first byte of the top source row */
  int srcStep;                     /**< bytes from one source row to the next */
  void* dstPixels;                 /**< first byte of the top destination row; may equal srcPixels */
  int dstStep;                     /**< bytes from one destination row to the next */
  int width;                       /**< pixels per row */
  int height;                      /**< rows */
  int reserved;                    /**< not read */
  BufferAllocCallback allocBuffer; /**< required */
  BufferFreeCallback freeBuffer;   /**< required */
  ProgressCallback progress;       /**< optional: NULL means no reports and no cancelling */
  void* userData;                  /**< passed back to all three callbacks */
} ImageRequest;

/*
 * Results of the two processing functions:
 *    1    every tile was processed
 *    0    the progress callback returned 0 (cancelled); the destination holds the
 *         rows of tiles completed so far
 *   -1    refused: NULL request or pixels, width or height below 1, a step shorter than
 *         a row, a non-finite or out-of-range setting, or an unknown pixel format
 *   -2    a processing stage failed
 *  -100   allocBuffer or freeBuffer missing, or no strip buffer could be had
 *  -102, -112, -113   image storage could not be had
 *  -103, -104         a guard row or byte was overwritten (an internal fault)
 *  -114   the compressed-data buffer of the recompression could not be had
 * Source and destination may be the same buffer.
 *
 * A call runs as many tiles at once as the calling thread's OpenMP setting has threads
 * (omp_set_num_threads, OMP_NUM_THREADS). On machines whose cores other programs keep
 * busy, threads that spin long while they wait hold up every parallel loop: qvmorvik,
 * the GIMP plug-in and the Python package run with GOMP_SPINCOUNT=3000 (read by libgomp
 * as it loads), which other hosts can set too (or OMP_WAIT_POLICY=passive).
 * Between calls the library keeps up to 64 MB of its working memory mapped for the next
 * call; the kernel may take those pages back when memory runs short.
 */

/** Removes JPEG blocking and ringing; optionally sharpens and adds film grain. */
QV_API int qvMorvikRGB3(const ImageRequest* request, float strength, float sharpen, float radius, float adaptiveSharpen,
                        float grain);

/** Artifact removal plus wavelet denoising, sharpening, saturation and grain. */
QV_API int qvEnhJpegRGB(const ImageRequest* request, float strength, int sampling, float lumaStrength,
                        float lumaNoiseScale, float sharpen, float radius, float adaptiveSharpen, float guideStrength,
                        float cbStrength, float crStrength, float chromaNoiseScale, float colourRadius,
                        float colourThreshold, float saturation, float grain);

/**
 * Brightens an 8-bit RGB image in place by one gain (in eighths, at most 31.25) so that
 * its brightest channel mean reaches `target`; never darkens. Returns 1, or 0 for NULL
 * pixels, a step shorter than 3 x width, or when working storage cannot be had.
 */
QV_API int qvPreviewAutoLevel(unsigned char* pixels, int step, int width, int height, float target);

/**
 * Replaces an 8-bit RGB image in place by a view of its YCbCr form: type 0 the image,
 * 1 luma, 2 colour only, 3 Cb, 4 Cr as grey. When `level` > 1 the view is brightened
 * (types 0, 1) or its colour stretched (types 2-4) towards `level`. Returns 1, or 0 for
 * an unknown type, NULL pixels, a step shorter than 3 x width, or no working storage.
 */
QV_API int qvRGB2YCbCrAutoLevel(unsigned char* pixels, int step, int width, int height, int type, int level);

/**
 * Sets the trace mask and directory (NULL keeps the directory). Bit 0 of the mask appends
 * records to <directory>/qvtrace_log.txt. Returns 1 when the trace is on and its record was
 * written, else 0; a negative mask or a directory longer than 495 bytes changes nothing.
 */
QV_API int qvSetupLib(int mask, const char* directory);

/** As qvSetupLib, but a negative mask is accepted and its bit 0 decides. */
QV_API int setDebugTrace(int mask, const char* directory);

#ifdef __cplusplus
}
#endif

#endif /* QVIMORVIK30_H_ */
