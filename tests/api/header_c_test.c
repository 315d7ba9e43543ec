/* The public header is plain C, and a C host links the library through it. */
#include <stddef.h>

#include "api/qvimorvik30.h"

int main(void) {
  unsigned char pixel[3] = {10, 20, 30};
  ImageRequest request = {FormatRGB8, pixel, 3, pixel, 3, 1, 1, 0, NULL, NULL, NULL, NULL};
  (void)request;
  return qvPreviewAutoLevel(pixel, 3, 1, 1, 0.0f) == 1 ? 0 : 1;
}
