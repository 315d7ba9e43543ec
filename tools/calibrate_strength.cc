// Measures which strength restores JPEG photographs best, for each JPEG quality and
// chroma sampling, and writes the table that qvmorvik's --strength auto reads.
//
//   calibrate_strength OUT.inc PHOTO.png...
//
// Each photograph is saved as JPEG at qualities 10, 20, ..., 90 with 4:2:0 and 4:4:4
// sampling, cleaned with deblock and enhance (natural settings) at strengths
// 0, 0.1, ..., 1, and the strength with the highest mean PSNR gain is kept. The
// report on standard output gives the gain of that choice and of the plain match
// (100 - Q) / 90.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/formats.h"
#include "cli/library_host.h"
#include "cli/psnr.h"

using namespace qvcli;

namespace {


double restore(const Raster& jpeg, const Raster& original, bool enhance, float strength, int samplingCode) {
  Raster out = jpeg;
  RgbBuffer rgb = toLibrary(out);
  Progress quiet;
  if (enhance) {
    EnhanceSettings s;
    s.strength = strength;
    s.sampling = samplingCode;
    runEnhance(rgb, s, quiet);
  } else {
    DeblockSettings s;
    s.strength = strength;
    runDeblock(rgb, s, quiet);
  }
  fromLibrary(rgb, &out);
  return psnr(original, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.inc PHOTO.png...\n", argv[0]);
    return 2;
  }
  std::vector<Raster> photos;
  for (int i = 2; i < argc; ++i) {
    Raster r = decodeImage(readBytes(argv[i]));
    if (r.isGrey() || r.depth != 8) continue;
    if (r.channels == 4) {
      Raster rgb = r;
      rgb.channels = 3;
      rgb.samples.clear();
      for (std::size_t p = 0; p < r.samples.size() / 4; ++p)
        for (int c = 0; c < 3; ++c) rgb.samples.push_back(r.samples[p * 4 + c]);
      r = rgb;
    }
    photos.push_back(r);
  }
  const int kQualities[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  float table[2][2][9];  // [enhance][subsampled][quality]
  std::printf("command  sampling quality best  gain(best)  gain(plain)\n");
  for (int enhance = 0; enhance < 2; ++enhance) {
    for (int sub = 0; sub < 2; ++sub) {
      for (int qi = 0; qi < 9; ++qi) {
        const int q = kQualities[qi];
        std::vector<double> gain(11, 0.0);
        double plain = 0;
        for (const Raster& photo : photos) {
          const Raster jpeg = decodeJpeg(encodeJpeg(photo, q, sub == 1));
          const double base = psnr(photo, jpeg);
          for (int s = 0; s <= 10; ++s) gain[s] += restore(jpeg, photo, enhance, s / 10.0f, sub ? 2 : 0) - base;
          plain += restore(jpeg, photo, enhance, (100 - q) / 90.0f, sub ? 2 : 0) - base;
        }
        int best = 0;
        for (int s = 1; s <= 10; ++s) best = gain[s] > gain[best] ? s : best;
        table[enhance][sub][qi] = best / 10.0f;
        const double n = static_cast<double>(photos.size());
        std::printf("%-8s %-8s %7d %4.1f %+10.3f %+11.3f\n", enhance ? "enhance" : "deblock", sub ? "4:2:0" : "4:4:4", q,
                    best / 10.0, gain[best] / n, plain / n);
        std::fflush(stdout);
      }
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fprintf(out,
               "// Strength giving the highest mean PSNR against the originals, for JPEG qualities\n"
               "// 10, 20, ..., 90; written by tools/calibrate_strength from %zu photographs.\n",
               photos.size());
  const char* names[2][2] = {{"kDeblockFull", "kDeblockSubsampled"}, {"kEnhanceFull", "kEnhanceSubsampled"}};
  for (int enhance = 0; enhance < 2; ++enhance) {
    for (int sub = 0; sub < 2; ++sub) {
      std::fprintf(out, "const float %s[9] = {", names[enhance][sub]);
      for (int qi = 0; qi < 9; ++qi) std::fprintf(out, "%s%.1ff", qi ? ", " : "", table[enhance][sub][qi]);
      std::fprintf(out, "};\n");
    }
  }
  std::fclose(out);
  return 0;
}
