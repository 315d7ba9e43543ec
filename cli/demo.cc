// qvmorvik demo: the main job on a built-in sample. A picture is drawn, saved as a
// low-quality JPEG, cleaned with deblock and with enhance, and every stage is written
// as PNG next to a side-by-side comparison, with PSNR against the original.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "cli/calibrated_settings.h"
#include "cli/commands.h"
#include "cli/formats.h"
#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"
#include "cli/library_host.h"
#include "cli/psnr.h"

namespace qvcli {
namespace {

// Every raster here has this one size; sideBySide and its offsets rely on it.
constexpr int kWidth = 640;
constexpr int kHeight = 448;
constexpr int kJpegQuality = 20;

// Rises from 0 at e0 to 1 at e1 and is flat outside, because t is clamped before the cubic. With
// e0 38, e1 44 and x 41, t is 0.5 and so is the result. e0 must differ from e1, as their
// difference is the divisor.
double smoothstep(double e0, double e1, double x) {
  const double t = std::fmin(1.0, std::fmax(0.0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

// A landscape: sky gradient, a soft sun, rolling hills with grass texture, a house with
// colour patches and thin window bars, a lake with ripples.
Raster drawSample() {
  // Each layer is painted over the one before it, so the order of the blocks below decides what
  // hides what. Every formula depends on x and y alone, which makes the sample the same on every
  // run.
  Raster r;
  r.width = kWidth;
  r.height = kHeight;
  r.channels = 3;
  r.depth = 8;
  r.format = "png";
  r.allocate();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double u = static_cast<double>(x) / kWidth, v = static_cast<double>(y) / kHeight;
      // Sky.
      double cr = 90 + 90 * v, cg = 140 + 70 * v, cb = 230 - 20 * v;
      // Sun with a soft edge.
      const double sun = 1 - smoothstep(38, 44, std::hypot(x - 500.0, y - 80.0));
      // Each channel moves towards the sun's colour by its share: fully within 38 pixels of the
      // centre, not at all from 44 outwards.
      cr += (255 - cr) * sun;
      cg += (235 - cg) * sun;
      cb += (170 - cb) * sun;
      // Hills.
      const double hill = 0.55 + 0.08 * std::sin(u * 7.0) + 0.05 * std::sin(u * 17.0 + 1.0);
      // The hill line blends over 0.008 of the height, about 3.6 rows of 448, so its edge is soft
      // rather than a hard step. Being mixed after the sun, the ground covers it wherever they
      // meet.
      const double ground = smoothstep(hill - 0.004, hill + 0.004, v);
      const double grass = 0.5 + 0.25 * std::sin(x * 0.9 + 3 * std::sin(y * 0.35)) * std::sin(y * 0.6 + x * 0.2);
      const double gr = 60 + 50 * grass + 40 * v, gg = 120 + 60 * grass, gb = 40 + 20 * grass;
      cr += (gr - cr) * ground;
      cg += (gg - cg) * ground;
      cb += (gb - cb) * ground;
      // House: a red wall, a dark roof, a yellow door, windows with thin bars.
      if (x >= 120 && x < 260 && y >= 200 && y < 300) {
        cr = 180 + 10 * std::sin(y * 0.8);
        cg = 50;
        cb = 45;
        const bool window =
            (x >= 140 && x < 180 && y >= 220 && y < 260) || (x >= 200 && x < 240 && y >= 220 && y < 260);
        if (window) {
          // Bars are a single pixel wide, one down the middle of each window and one across both,
          // fine detail that strong compression or smoothing easily loses.
          const bool bar = x == 160 || x == 220 || y == 240;
          cr = bar ? 240 : 120;
          cg = bar ? 240 : 170;
          cb = bar ? 240 : 210;
        }
        if (x >= 180 && x < 200 && y >= 260) cr = 230, cg = 200, cb = 40;
      }
      // The half-width grows by 1.9 pixels a row from nothing at row 160. At row 199 it is 74.1,
      // so the roof spans x 116 to 264 and overhangs the wall, which spans 120 to 259.
      if (y >= 160 && y < 200 && std::abs(x - 190) < (y - 160) * 1.9) cr = 70, cg = 40, cb = 35;
      // Lake with ripples.
      if (y > 360 && std::abs(x - 450) < 160 - (y - 360)) {
        // The lake narrows by one pixel a side with each row down, from a half-width of 159 at row
        // 361 to 73 at row 447.
        const double ripple = 10 * std::sin(y * 1.3 + std::sin(x * 0.05) * 4);
        cr = 40 + ripple, cg = 90 + ripple, cb = 160 + ripple;
      }
      std::uint8_t* p = &r.narrow[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      // Clamping comes before the cast, since a value outside 0 to 255 would not survive
      // conversion to 8 bits; lround rounds to the nearest level instead of cutting the fraction
      // off.
      p[0] = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, cr))));
      p[1] = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, cg))));
      p[2] = static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, cb))));
    }
  }
  return r;
}

// The pictures side by side, separated by white columns.
Raster sideBySide(const std::vector<const Raster*>& pictures) {
  // Each picture must be kWidth x kHeight, 8-bit and three-channel, because the copy reads
  // `narrow` with that fixed stride and checks nothing.
  constexpr int kGap = 8;
  Raster out;
  // One gap fewer than pictures: four give 4 x 648 - 8 = 2584 columns. An empty list would give a
  // negative width.
  out.width = static_cast<int>(pictures.size()) * (kWidth + kGap) - kGap;
  out.height = kHeight;
  out.channels = 3;
  out.depth = 8;
  // Filling with 255 first is what makes the gaps white; the loops below write only the picture
  // columns.
  out.narrow.assign(static_cast<std::size_t>(out.width) * out.height * 3, 255);
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth * 3; ++x) {
        // Picture k starts at column k x 648, so the second begins at 648, after 640 picture
        // columns and 8 white ones. x counts bytes, not pixels, and is therefore added after the
        // multiplication by 3.
        out.narrow[(static_cast<std::size_t>(y) * out.width + k * (kWidth + kGap)) * 3 + x] =
            pictures[k]->narrow[static_cast<std::size_t>(y) * kWidth * 3 + x];
      }
    }
  }
  return out;
}

void save(const Raster& r, const std::filesystem::path& path) { writeBytesAtomically(path.string(), encodePng(r)); }

}  // namespace

int runDemo(const std::string& dir, bool quiet) {
  namespace fs = std::filesystem;
  try {
    fs::create_directories(dir);
    const Raster original = drawSample();
    const std::vector<unsigned char> jpegBytes = encodeJpeg(original, kJpegQuality, true);
    writeBytesAtomically((fs::path(dir) / "sample.jpg").string(), jpegBytes);
    const Raster jpeg = decodeJpeg(jpegBytes);
    const QualityEstimate estimate = estimateQuality(jpeg.jpeg);

    Progress progress;
    progress.show = !quiet && isatty(2);
    Raster deblocked = jpeg;
    RgbBuffer rgb = toLibrary(deblocked);
    // As qvmorvik runs them by default: calibrated settings, the result kept within the
    // file's quantisation cells.
    std::optional<JpegCells> cells = cellsFor(jpegBytes, rgb.narrow.data(), rgb.width, rgb.height);
    if (!cells) throw ImageError("the sample's quantisation cells do not describe it");
    cells->white = clippedWhite(rgb.narrow.data(), rgb.width, rgb.height);
    const CalibratedSettings calibrated = calibratedFor(estimate);
    DeblockSettings ds;
    ds.strength = calibrated.deblockStrength;
    progress.label = "deblock";
    int result = runDeblock(rgb, ds, progress);
    if (result != 1) throw ImageError("deblock " + describeResult(result));
    projectOntoCells(*cells, rgb.narrow.data(), calibrated.deblockCells);
    fromLibrary(rgb, &deblocked);

    Raster enhanced = jpeg;
    rgb = toLibrary(enhanced);
    const EnhanceSettings es = calibratedEnhance(calibrated, estimate.samplingCode);
    progress.label = "enhance";
    result = runEnhance(rgb, es, progress);
    if (result != 1) throw ImageError("enhance " + describeResult(result));
    projectOntoCells(*cells, rgb.narrow.data(), calibrated.cells);
    fromLibrary(rgb, &enhanced);

    save(original, fs::path(dir) / "original.png");
    save(jpeg, fs::path(dir) / "jpeg.png");
    save(deblocked, fs::path(dir) / "deblock.png");
    save(enhanced, fs::path(dir) / "enhance.png");
    save(sideBySide({&original, &jpeg, &deblocked, &enhanced}), fs::path(dir) / "comparison.png");

    const double pj = psnr(original, jpeg), pd = psnr(original, deblocked), pe = psnr(original, enhanced);
    std::printf("sample %dx%d saved as JPEG quality %d (4:2:0); estimated quality %d, %s\n", kWidth, kHeight,
                kJpegQuality, estimate.quality, estimate.sampling.c_str());
    std::printf("PSNR against the original:\n");
    std::printf("  jpeg     %6.2f dB\n", pj);
    std::printf("  deblock  %6.2f dB  (%+.2f, strength %.2f)\n", pd, pd - pj, ds.strength);
    std::printf("  enhance  %6.2f dB  (%+.2f, strength %.2f)\n", pe, pe - pj, es.strength);
    std::printf("pictures in %s: original.png sample.jpg jpeg.png deblock.png enhance.png comparison.png\n",
                dir.c_str());
    return kExitDone;
  } catch (const ImageError& e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return kExitFileFailed;
  } catch (const fs::filesystem_error& e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return kExitFileFailed;
  }
}

}  // namespace qvcli
