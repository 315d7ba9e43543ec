// Measures which settings restore JPEG photographs best, for each JPEG quality and
// chroma sampling, and writes the table that qvmorvik's automatic settings read.
//
//   calibrate_settings OUT.inc PHOTO.png... > REPORT.txt
//
// Each photograph is saved as JPEG at qualities 10, 20, ..., 90 and 95 with 4:2:0 and
// 4:4:4 sampling. deblock is tried at strengths 0, 0.1, ..., 1; enhance's settings are
// chosen one at a time from a grid of values, twice round, starting from the natural
// preset. Every result is brought back into the file's quantisation cells, as qvmorvik
// does. A choice is scored by 0.7 x the mean PSNR gain + 0.3 x the worst photograph's
// gain; at quality 70 and above, and for deblock everywhere, a choice under which any
// photograph loses is not taken.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/calibrated_settings.h"
#include "cli/formats.h"
#include "cli/jpeg_cells.h"
#include "cli/library_host.h"
#include "cli/psnr.h"

using namespace qvcli;

namespace {

// A calibration measured on a failed call would be wrong: stop instead.
void processed(int result) {
  // Only 1 counts as success. Nothing in this program catches the exception, so it ends before
  // main opens the output, and an existing table stays as it was.
  if (result != 1) throw ImageError("the library failed while measuring: " + describeResult(result));
}

// One photograph at one quality and sampling. The picture in jpeg is where every restoration
// starts, and cells must come from the same file, since results are projected onto them.
struct Sample {
  std::string name;
  Raster original;
  Raster jpeg;
  JpegCells cells;
  double base = 0;  // PSNR of the JPEG
};

// The outcome of one choice of settings over all samples; gains keeps the order of the samples,
// which the report relies on.
struct Score {
  double mean = 0;
  double worst = 0;
  std::vector<double> gains;
  double value(bool mustNotLose) const {
    // A choice that loses somewhere ranks below every choice that does not, yet losing choices
    // keep an order among themselves: a worst of -0.2 still beats -0.5.
    if (mustNotLose && worst < 0) return -1e9 + worst;
    // A mean gain of 0.5 dB with a worst of 0.1 dB scores 0.35 + 0.03 = 0.38.
    return 0.7 * mean + 0.3 * worst;
  }
};

// The projection changes rgb in place, so callers that want to use a restoration again pass a
// copy.
double gainOf(const Sample& s, RgbBuffer& rgb, float cells) {
  projectOntoCells(s.cells, rgb.narrow.data(), cells);
  Raster out = s.jpeg;
  fromLibrary(rgb, &out);
  return psnr(s.original, out) - s.base;
}

Score scoreOf(const std::vector<Sample>& samples, const std::function<double(const Sample&)>& gain) {
  Score sc;
  // The start lies above any real gain, so the first sample replaces it. Left at 0, worst would
  // hide that every photograph gained.
  sc.worst = 1e9;
  for (const Sample& s : samples) {
    const double g = gain(s);
    sc.gains.push_back(g);
    sc.mean += g;
    sc.worst = std::min(sc.worst, g);
  }
  sc.mean /= static_cast<double>(samples.size());
  return sc;
}

// One enhance setting and the values it is chosen from.
struct Knob {
  const char* name;
  // A pointer to member lets one loop set any of the fields.
  float CalibratedSettings::*field;
  std::vector<float> values;
};

// The order is the order of the search. The lists hold 80 values, so a round tries 80 settings
// instead of every combination. A setting added here must also go into keyOf, or its values would
// share one cached score.
const std::vector<Knob> kKnobs = {
    {"strength", &CalibratedSettings::strength, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f}},
    {"luma", &CalibratedSettings::lumaStrength, {0, 0.005f, 0.01f, 0.015f, 0.02f, 0.03f, 0.04f, 0.06f}},
    {"luma scale", &CalibratedSettings::lumaNoiseScale, {0.25f, 0.5f, 0.75f, 1.0f, 1.25f, 1.5f}},
    {"guide", &CalibratedSettings::guideStrength, {0, 0.01f, 0.02f, 0.04f, 0.08f, 0.12f, 0.16f, 0.2f, 0.3f}},
    {"colour", &CalibratedSettings::chromaStrength, {0, 0.02f, 0.04f, 0.08f, 0.12f, 0.16f, 0.2f, 0.3f, 0.45f}},
    {"colour scale", &CalibratedSettings::chromaNoiseScale, {0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f}},
    {"sharpen", &CalibratedSettings::sharpen, {1.0f, 1.03f, 1.05f, 1.1f, 1.2f}},
    {"adaptive", &CalibratedSettings::adaptiveSharpen, {1.0f, 1.05f, 1.1f, 1.2f, 1.4f}},
    {"radius", &CalibratedSettings::radius, {0.5f, 0.7f, 1.0f, 1.3f}},
    {"colour radius", &CalibratedSettings::colourRadius, {0.7f, 1.0f, 1.5f, 2.0f, 2.5f}},
    {"colour threshold", &CalibratedSettings::colourThreshold, {0, 0.005f, 0.01f, 0.02f, 0.04f}},
    {"cells", &CalibratedSettings::cells, {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}},
};

// The key covers the fields the enhance search varies; the deblock fields and the quality stay
// fixed during a search and are left out. The same text describes the chosen settings in the
// report.
std::string keyOf(const CalibratedSettings& c) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%g %g %g %g %g %g %g %g %g %g %g %d %g", c.strength, c.lumaStrength, c.lumaNoiseScale,
                c.guideStrength, c.chromaStrength, c.chromaNoiseScale, c.sharpen, c.adaptiveSharpen, c.radius,
                c.colourRadius, c.colourThreshold, c.fullChroma, c.cells);
  return buf;
}

// Coordinate search over the enhance settings for one quality and sampling.
Score calibrateEnhance(const std::vector<Sample>& samples, bool subsampled, bool mustNotLose, CalibratedSettings* c) {
  // Scores depend on the samples, so the cache lasts for one call. It spares the second round the
  // settings already measured.
  std::map<std::string, Score> seen;
  // The last restorations, for trying cells without running the library again.
  std::string restoredKey;
  std::vector<RgbBuffer> restored;
  const auto evaluate = [&](const CalibratedSettings& t) {
    const std::string key = keyOf(t);
    auto it = seen.find(key);
    if (it != seen.end()) return it->second;
    CalibratedSettings wholeCells = t;
    // Settings that differ only in cells get the same key here, so trying the seven cells values
    // in a row costs at most one library run per photograph.
    wholeCells.cells = 1.f;
    if (keyOf(wholeCells) != restoredKey) {
      restored.clear();
      for (const Sample& s : samples) {
        restored.push_back(toLibrary(s.jpeg));
        Progress quiet;
        processed(runEnhance(restored.back(), calibratedEnhance(t, subsampled ? 2 : 0), quiet));
      }
      restoredKey = keyOf(wholeCells);
    }
    std::size_t i = 0;
    const Score sc = scoreOf(samples, [&](const Sample& s) {
      // The copy keeps the stored restoration unprojected for the next cells value. The index
      // works because scoreOf calls this once per sample, in order.
      RgbBuffer rgb = restored[i++];
      return gainOf(s, rgb, t.cells);
    });
    seen[key] = sc;
    return sc;
  };
  Score best = evaluate(*c);
  // An accepted value at once becomes the base for the values and settings after it. The second
  // round tries the early settings again beside the later ones chosen in the first.
  for (int round = 0; round < 2; ++round) {
    for (const Knob& k : kKnobs) {
      for (float v : k.values) {
        CalibratedSettings t = *c;
        t.*k.field = v;
        const Score sc = evaluate(t);
        // The small margin keeps the present setting on a tie, so rounding noise cannot move the
        // search.
        if (sc.value(mustNotLose) > best.value(mustNotLose) + 1e-9) {
          best = sc;
          *c = t;
        }
      }
    }
    // This switch is an int holding 0 or 1, so it cannot be a Knob, whose field is a float. It is
    // tried last in each round, and only for subsampled files.
    if (subsampled) {
      CalibratedSettings t = *c;
      t.fullChroma = 1 - t.fullChroma;
      const Score sc = evaluate(t);
      if (sc.value(mustNotLose) > best.value(mustNotLose) + 1e-9) {
        best = sc;
        *c = t;
      }
    }
  }
  return best;
}

// Deblock has just two settings, so the whole grid of 11 strengths by 7 cells values is scored.
// Each strength is restored once and its result shared by all cells values.
Score calibrateDeblock(const std::vector<Sample>& samples, CalibratedSettings* c) {
  Score best;
  bool first = true;
  for (int step = 0; step <= 10; ++step) {
    const float strength = step / 10.0f;
    std::vector<RgbBuffer> restored;
    for (const Sample& s : samples) {
      restored.push_back(toLibrary(s.jpeg));
      DeblockSettings d;
      d.strength = strength;
      Progress quiet;
      processed(runDeblock(restored.back(), d, quiet));
    }
    for (float cells : {1.0f, 0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}) {
      std::size_t i = 0;
      const Score sc = scoreOf(samples, [&](const Sample& s) {
        RgbBuffer rgb = restored[i++];
        return gainOf(s, rgb, cells);
      });
      // The first pair, strength 0 with cells 1.0, is stored whatever it scores, which replaces
      // the values c still carries from the quality before. Later pairs must beat the best, so a
      // tie keeps the lower strength.
      if (first || sc.value(true) > best.value(true) + 1e-9) {
        best = sc;
        c->deblockStrength = strength;
        c->deblockCells = cells;
        first = false;
      }
    }
  }
  return best;
}

Raster rgbOnly(const Raster& r) {
  if (r.channels == 3) return r;
  Raster rgb = r;
  rgb.channels = 3;
  rgb.narrow.clear();
  // Anything but three channels is read as four samples a pixel, and the fourth is dropped without
  // blending: pixel 2 copies samples 8, 9 and 10. The caller has already left out grey images.
  for (std::size_t p = 0; p < r.narrow.size() / 4; ++p)
    for (int c = 0; c < 3; ++c) rgb.narrow.push_back(r.narrow[p * 4 + c]);
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT.inc PHOTO.png...\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, Raster>> photos;
  for (int i = 2; i < argc; ++i) {
    Raster r = decodeImage(readBytes(argv[i]));
    // Grey pictures and those not of 8 bits are passed over without a message, so the report's
    // columns follow the photographs kept.
    if (r.isGrey() || r.depth != 8) continue;
    std::string name = argv[i];
    // Without a slash the search gives npos, and adding 1 wraps to 0, which keeps the whole name.
    name = name.substr(name.find_last_of('/') + 1);
    photos.emplace_back(name, rgbOnly(r));
  }
  const int kQualities[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 95};
  std::vector<CalibratedSettings> table;
  std::printf("PSNR gain over the JPEG (dB), within the file's cells; per photograph in the order given\n");
  for (int sub = 1; sub >= 0; --sub) {
    // Made once per sampling and carried through the qualities, so the preset is the start for
    // quality 10 only; each later enhance search starts from the settings found for the quality
    // before. The order of kQualities therefore affects the result.
    CalibratedSettings c;  // the natural preset
    const EnhanceSettings natural;
    c.strength = 0.5f;
    c.lumaStrength = natural.lumaStrength;
    c.lumaNoiseScale = natural.lumaNoiseScale;
    c.guideStrength = natural.guideStrength;
    c.chromaStrength = natural.cbStrength;
    c.chromaNoiseScale = natural.chromaNoiseScale;
    for (int q : kQualities) {
      std::vector<Sample> samples;
      for (const auto& [name, photo] : photos) {
        Sample s;
        s.name = name;
        s.original = photo;
        const std::vector<unsigned char> file = encodeJpeg(photo, q, sub == 1);
        s.jpeg = decodeJpeg(file);
        s.cells = *readJpegCells(file);
        s.base = psnr(photo, s.jpeg);
        samples.push_back(std::move(s));
      }
      c.quality = q;
      c.subsampled = sub;
      const Score d = calibrateDeblock(samples, &c);
      // Below 70 a small loss can be outweighed: mean 0.5 and worst -0.1 score 0.35 - 0.03 = 0.32.
      // From 70 up the same choice is ranked below all that lose nothing.
      const Score e = calibrateEnhance(samples, sub == 1, q >= 70, &c);
      table.push_back(c);
      std::printf("%s Q%-3d deblock strength %.1f cells %.1f: mean %+.3f worst %+.3f |", sub ? "4:2:0" : "4:4:4", q,
                  c.deblockStrength, c.deblockCells, d.mean, d.worst);
      for (double g : d.gains) std::printf(" %+.2f", g);
      std::printf("\n            enhance %s: mean %+.3f worst %+.3f |", keyOf(c).c_str(), e.mean, e.worst);
      for (double g : e.gains) std::printf(" %+.2f", g);
      std::printf("\n");
      // Output sent to a file is buffered, so without the flush a long run would show no finished
      // qualities.
      std::fflush(stdout);
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  // The comment line is left open after the colon; the names follow on it, and the next header
  // text closes it with a full stop.
  std::fprintf(out,
               "// Settings that restored JPEG photographs best, per quality and chroma sampling;\n"
               "// written by tools/calibrate_settings from %zu photographs:",
               photos.size());
  for (const auto& p : photos) std::fprintf(out, " %s", p.first.c_str());
  std::fprintf(out,
               ".\n// quality, subsampled | deblock: strength, cells | enhance: strength, luma, luma scale,\n"
               "// guide, colour, colour scale, sharpen, adaptive sharpen, sharpening radius, colour\n"
               "// radius, colour threshold, recompress at 4:4:4, cells\n");
  for (const CalibratedSettings& c : table) {
    // The decimals are enough for the grid values, such as 0.005 for luma with three; a finer grid
    // needs more here, or the table would hold rounded settings. The order must match the
    // parameters of QV_CALIBRATED.
    std::fprintf(out,
                 "QV_CALIBRATED(%2d, %d, %.1ff, %.1ff, %.1ff, %.3ff, %.2ff, %.2ff, %.2ff, %.2ff, %.2ff, %.2ff, %.2ff, "
                 "%.2ff, %.4ff, %d, %.1ff)\n",
                 c.quality, c.subsampled, c.deblockStrength, c.deblockCells, c.strength, c.lumaStrength,
                 c.lumaNoiseScale, c.guideStrength, c.chromaStrength, c.chromaNoiseScale, c.sharpen, c.adaptiveSharpen,
                 c.radius, c.colourRadius, c.colourThreshold, c.fullChroma, c.cells);
  }
  std::fclose(out);
  return 0;
}
