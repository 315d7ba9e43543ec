/* A host built against the installed library: brightens a small image and removes
   artifacts from it through the public header only. */
#include <qvimorvik30.h>
#include <stdio.h>
#include <stdlib.h>

static void* allocBlock(int bytes, void* user) {
  (void)user;
  return malloc((size_t)bytes);
}
static void freeBlock(void* block, void* user) {
  (void)user;
  free(block);
}

int main(void) {
  enum { W = 40, H = 30 };
  static unsigned char pixels[W * H * 3];
  for (int i = 0; i < W * H * 3; ++i) pixels[i] = (unsigned char)(i * 7 % 100);
  if (qvPreviewAutoLevel(pixels, W * 3, W, H, 120.f) != 1) return 1;
  ImageRequest request = {FormatRGB8, pixels, W * 3, pixels, W * 3, W, H, 0, allocBlock, freeBlock, NULL, NULL};
  const int result = qvMorvikRGB3(&request, 0.5f, 1.f, 1.f, 1.f, 0.f);
  printf("qvMorvikRGB3: %d\n", result);
  return result == 1 ? 0 : 1;
}
