// qvmorvik: the command-line host of the qvimorvik30 library. It reads images, calls the
// library's exports the way an image editor would, and writes the results.
#include <omp.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/qvimorvik30.h"
#include "cli/calibrated_settings.h"
#include "cli/cells_choice.h"
#include "cli/command_choice.h"
#include "cli/commands.h"
#include "cli/jpeg_cells.h"
#include "cli/jpeg_quality.h"
#include "cli/library_host.h"
#include "cli/runtime_restart.h"

namespace qvcli {
namespace {

// "auto" or a number in [lo, hi].
struct AutoOr {
  std::string text = "auto";
  bool isAuto() const { return text == "auto"; }
  // Call it only when isAuto() is false: std::stof throws on "auto". Other text has been through
  // autoOrRange by then, so it is known to parse as a whole number or fraction within the option's
  // range.
  float value() const { return std::stof(text); }
};

// Checks the text without converting it, so the option keeps the string and AutoOr parses it
// later. An empty string returned means accepted; anything else is the message shown to the user.
CLI::Validator autoOrRange(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& s) -> std::string {
        if (s == "auto") return {};
        try {
          std::size_t used = 0;
          const double v = std::stod(s, &used);
          // Comparing `used` with the length refuses trailing text: for "0.5x" stod stops after 3
          // of 4 characters. NaN needs no test of its own, as v >= lo is false for it.
          if (used == s.size() && v >= lo && v <= hi) return {};
        } catch (...) {
        }
        return "must be 'auto' or a number in [" + CLI::detail::to_string(lo) + ", " + CLI::detail::to_string(hi) + "]";
      },
      "auto|NUMBER");
}

// A finite number in [lo, hi]; NaN and infinities are refused (they would pass a range
// check that only compares).
CLI::Validator finiteRange(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string& s) -> std::string {
        // stod throws for text that is no number, such as "abc", and for one too large for a
        // double, such as "1e999". Both are swallowed, so they end at the same message as a number
        // out of range.
        try {
          std::size_t used = 0;
          const double v = std::stod(s, &used);
          if (used == s.size() && std::isfinite(v) && v >= lo && v <= hi) return {};
        } catch (...) {
        }
        return "must be a number in [" + CLI::detail::to_string(lo) + ", " + CLI::detail::to_string(hi) + "]";
      },
      "NUMBER");
}

// Kept apart from addCommonOptions because info takes this limit but none of the output options.
void addMaxPixels(CLI::App* cmd, CommonOptions& o) {
  cmd->add_option("--max-pixels", o.maxMegapixels, "refuse images larger than this many megapixels")
      ->check(finiteRange(0.001, 1.0e6))
      ->capture_default_str();
}

// Binds the options to the fields of `o`, whose values at this moment become the defaults shown in
// the help. With `batch` false, -r, --overwrite and -j are not offered and their fields keep their
// initial values.
void addCommonOptions(CLI::App* cmd, CommonOptions& o, bool batch = true) {
  cmd->add_option("inputs", o.inputs, "input images, folders (with -o DIR) or - for standard input")->required();
  cmd->add_option("-o,--output", o.output, "output file, folder for a batch, or - for standard output");
  if (batch) {
    cmd->add_flag("-r,--recursive", o.recursive, "process sub-folders too, mirroring them under -o DIR");
    cmd->add_flag("--overwrite", o.overwrite,
                  "replace outputs that exist (otherwise they are kept and their inputs skipped)");
  }
  cmd->add_flag("--in-place", o.inPlace, "allow the output to replace the input (the output defaults to it)");
  cmd->add_option("--depth", o.depth, "output bits per sample: 8 or 16 (default: as the input)")
      ->check(CLI::IsMember({8, 16}));
  cmd->add_option("--format", o.format,
                  "output format: jpeg, png, tiff or pnm (default: from the output name, else as the input)")
      ->check(CLI::IsMember({"jpeg", "png", "tiff", "pnm"}));
  cmd->add_option("--jpeg-quality", o.jpegQuality, "quality of JPEG output")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  cmd->add_flag("--jpeg-subsample", o.jpegSubsample, "write JPEG with 4:2:0 chroma (default: 4:4:4)");
  cmd->add_option("--png-compression", o.pngCompression,
                  "PNG compression effort: 0 none, 1 fastest .. 12 smallest and slowest")
      ->check(CLI::Range(0, 12))
      ->capture_default_str();
  cmd->add_option("--threads", o.threads, "threads of the library's parallel loops (default: all cores)")
      ->check(CLI::Range(1, 1024));
  if (batch) {
    cmd->add_option("-j,--jobs", o.jobs,
                    "files processed at once (default: one per thread; images of 2 megapixels and more "
                    "still run one at a time with every thread)")
        ->check(CLI::Range(1, 1024));
  }
  addMaxPixels(cmd, o);
  cmd->add_flag("-q,--quiet", o.quiet, "no progress bar or messages");
  cmd->add_flag("-v,--verbose", o.verbose, "say what was chosen for each file");
}

Progress progressFor(const CommonOptions& o, const Job& job) {
  Progress p;
  // The bar goes to standard error, since standard output may be carrying the image. It is shown
  // only on a terminal, and only for a job running alone, as the bars of several files at once
  // would overwrite each other.
  p.show = !o.quiet && isatty(STDERR_FILENO) && job.alone;
  p.label = job.input == "-" ? "stdin" : std::filesystem::path(job.input).filename().string();
  return p;
}

// Turns a library result into the job's success: 1 is done, and everything else fails the job. A
// result of 0 fails it without a message; other codes are described on standard error.
bool reportResult(int result, const Job& job) {
  if (result == 1) return true;
  if (result != 0) std::fprintf(stderr, "%s: %s (%d)\n", job.input.c_str(), describeResult(result).c_str(), result);
  return false;
}

// The JPEG history of a file: its tables, its pixels or both. Said with -v. While the
// file's cells are read ahead, that read has a thread of the file's, and the history
// the others (the estimate does not depend on how many).
QualityEstimate estimateFor(const Raster& image, const CommonOptions& o, const Job& job, const CellsReadAhead& ahead) {
  // The count is read before it is lowered, so that it can be put back. With 8 threads and a read
  // under way the estimate gets 7; with a single thread nothing is taken away, since a team needs
  // at least one.
  const int threads = omp_get_max_threads();
  if (ahead.reading() && threads > 1) omp_set_num_threads(threads - 1);
  // A destructor puts the count back on every way out, including an exception from
  // estimateQuality. Without it the library call that follows in the same job would run one thread
  // short.
  struct Restore {
    int threads;
    ~Restore() { omp_set_num_threads(threads); }
  } restore{threads};
  QualityEstimate e = estimateQuality(image);
  if (o.verbose) std::fprintf(stderr, "%s: %s\n", job.input.c_str(), describe(e).c_str());
  return e;
}

// The strength given for a file, or nullopt for one from its JPEG history (said with -v).
std::optional<float> givenStrength(const AutoOr& option, const QualityEstimate& e, bool enhance, const CommonOptions& o,
                                   const Job& job) {
  if (!option.isAuto()) return option.value();
  if (o.verbose) {
    const float strength = strengthFor(e, enhance);
    const bool lessThanTheTable = enhance && strength < calibratedFor(e.quality, e.samplingCode != 0).strength;
    std::fprintf(stderr, "%s: strength %.2f, from %s%s\n", job.input.c_str(), strength,
                 e.basis == Basis::kTables   ? "the file's quantisation tables"
                 : e.basis == Basis::kPixels ? "the JPEG history its pixels show"
                                             : "the absence of JPEG compression",
                 !enhance && e.pixels.mostlyClipped && e.basis != Basis::kNone
                     ? " (none: most of the picture is clipped)"
                 : lessThanTheTable ? " (less than its quality's: a re-save of a picture clipped in its colour)"
                                    : "");
  }
  return std::nullopt;
}

// A JPEG file's cells, read while its pixels' history is worked out and the library
// works, when they may be kept (`allowed`) and this file has threads to spare (with
// several files at once, each has one).
CellsReadAhead readCellsAhead(bool allowed, const Raster& image) {
  // The empty object returned here is still handed on to estimateFor and cellsChoice. Its
  // reading() is what estimateFor asks before giving up a thread. The test for fewer than 2
  // threads keeps the reader from competing with the only thread the job has.
  if (!allowed || !image.jpeg.file || image.depth != 8 || omp_get_max_threads() < 2) return {};
  return CellsReadAhead(image.jpeg.file);
}

// The choice of the quantisation cells the result is kept within, made on the plain
// decode before the library changes it, when `allowed`.
std::optional<CellsChoiceLater> cellsChoice(bool allowed, const Raster& image, const QualityEstimate& e,
                                            const RgbBuffer& rgb, CellsReadAhead* ahead, CellsFor use,
                                            bool restored = true) {
  if (!allowed || rgb.depth != 8) return std::nullopt;
  return std::optional<CellsChoiceLater>(std::in_place, image.jpeg.file.get(), e, rgb.narrow.data(), rgb.width,
                                         rgb.height, image.isGrey(), ahead, use, restored);
}

// The cells so chosen, if any: a file's may still be being read.
std::optional<JpegCells> cellsToKeep(std::optional<CellsChoiceLater>& later, const CommonOptions& o, const Job& job) {
  if (!later) return std::nullopt;
  // Called after the library has finished, so that reading the cells can overlap with the
  // library's work. With -v the reason is printed whether or not cells were chosen; the words
  // before it appear only if they were.
  CellsChoice choice = later->take();
  if (o.verbose) {
    std::fprintf(stderr, "%s: %s%s\n", job.input.c_str(), choice.cells ? "the result is kept within " : "",
                 choice.why.c_str());
  }
  return std::move(choice.cells);
}

// The rest of a deblock or enhance job once its cells are chosen: the library's call
// (`run`), where the settings give it work, then the cells kept (a `fraction` of each),
// and the pixels back in the raster. Where every stage is off the library is not called
// and, without cells, the raster keeps its samples as read (-v says so). False where the
// library refused the image or the host cancelled.
template <typename Settings, typename Run>
bool restoreWithin(Raster& image, RgbBuffer& rgb, const Settings& s, const Run& run,
                   std::optional<CellsChoiceLater>& choice, float fraction, const CommonOptions& o, const Job& job,
                   StageClock& clock) {
  const bool called = libraryCalledFor(s);
  if (called) {
    Progress p = progressFor(o, job);
    if (!reportResult(run(rgb, s, p), job)) return false;
  } else if (o.verbose) {
    std::fprintf(stderr, "%s: every stage is off: the pixels are left as they are\n", job.input.c_str());
  }
  clock.lap("library");
  const std::optional<JpegCells> cells = cellsToKeep(choice, o, job);
  clock.lap("cells read");
  if (cells) projectOntoCells(*cells, rgb.narrow.data(), fraction);
  if (called || cells) {
    fromLibrary(std::move(rgb), &image);
  } else {
    unchangedFromLibrary(std::move(rgb), &image);
  }
  clock.lap("cells");
  return true;
}

void addCellsOption(CLI::App* cmd, std::string& mode) {
  cmd->add_option("--cells", mode,
                  "auto: keep the result within the quantisation cells of the input's JPEG history (the file's "
                  "own, or those its pixels show); off: do not")
      ->check(CLI::IsMember({"auto", "off"}))
      ->capture_default_str();
}

// The option --<name> of a setting of the table, into `field`.
CLI::Option* addSettingOption(CLI::App* cmd, const SettingInfo& setting, float& field) {
  // The option is returned so that the caller can later ask its count(), which tells a value given
  // by the user from one left at its default.
  return cmd->add_option(std::string("--") + setting.option, field, settingHelp(setting))
      ->check(finiteRange(setting.min, setting.max));
}

int run(int argc, char** argv) {
  CLI::App app{
      "qvmorvik: removes JPEG artifacts (blocking, ringing) from images and enhances them.\n"
      "Exit status: 0 done, 1 a file failed, 2 usage error, 130 interrupted (143 terminated, 129 hung up)."};
  app.set_version_flag("--version", "qvmorvik " + std::to_string(QV_VERSION_MAJOR) + "." +
                                        std::to_string(QV_VERSION_MINOR) + "." + std::to_string(QV_VERSION_PATCH));
  app.name("qvmorvik");  // the usage lines name the command, not the path it was run by
  app.require_subcommand(1);
  app.footer("Run 'qvmorvik COMMAND --help' for the options of a command.");

  CommonOptions common;
  // deblock
  CLI::App* deblock =
      app.add_subcommand("deblock", "remove JPEG blocking and ringing, optionally sharpen and add grain");
  addCommonOptions(deblock, common);
  AutoOr deblockStrength;
  DeblockSettings ds;
  deblock
      ->add_option("-s,--strength", deblockStrength.text,
                   "artifact removal, 0..1 (auto: from the JPEG history of the file's tables or pixels; none "
                   "where there is no sign of JPEG compression)")
      ->check(autoOrRange(0, 1))
      ->capture_default_str();
  float* const deblockFields[kDeblockSettingCount] = {nullptr, &ds.sharpen, &ds.radius, &ds.adaptiveSharpen, &ds.grain};
  for (int i = 1; i < kDeblockSettingCount; ++i) {  // strength above, with auto
    addSettingOption(deblock, kDeblockSettings[i], *deblockFields[i]);
  }
  std::string cellsMode = "auto";
  addCellsOption(deblock, cellsMode);

  // enhance
  CLI::App* enhance =
      app.add_subcommand("enhance", "artifact removal, wavelet denoising, sharpening, saturation and grain");
  addCommonOptions(enhance, common);
  std::string preset = "natural";
  std::string presetHelp = "starting point for the settings below:";
  std::map<std::string, std::string> presetNames;
  for (const PresetInfo& p : kEnhancePresets) {
    presetHelp += std::string("\n  ") + p.name + ": " + p.description;
    presetNames[p.name] = p.name;
  }
  enhance->add_option("--preset", preset, presetHelp)->check(CLI::IsMember(presetNames))->capture_default_str();
  AutoOr enhanceStrength;
  std::string sampling = "auto";
  EnhanceSettings es;
  std::vector<std::pair<CLI::Option*, float EnhanceSettings::*>> tuned;
  enhance
      ->add_option("-s,--strength", enhanceStrength.text,
                   "artifact removal, 0..1 (auto: from the JPEG history of the file's tables or pixels; with the "
                   "natural preset every setting below then comes from the calibration unless given)")
      ->check(autoOrRange(0, 1))
      ->capture_default_str();
  enhance
      ->add_option("--sampling", sampling,
                   "chroma sampling of the recompression: auto (calibrated for a JPEG's sampling), 444, 422 or 420")
      ->check(CLI::IsMember({"auto", "444", "422", "420"}))
      ->capture_default_str();
  addCellsOption(enhance, cellsMode);
  for (int i = 2; i < kEnhanceSettingCount; ++i) {  // strength and sampling above
    float EnhanceSettings::*field = enhanceField(i);
    tuned.emplace_back(addSettingOption(enhance, kEnhanceSettings[i], es.*field), field);
  }

  // autolevel
  CLI::App* autolevel = app.add_subcommand(
      "autolevel", "brighten an image by an automatic gain (worked in 8 bits; --depth 16 writes them as 16)");
  addCommonOptions(autolevel, common);
  float target = 128.f;
  autolevel->add_option("--target", target, "brightest channel mean to reach, 0..255")
      ->check(finiteRange(0.0, 255.0))
      ->capture_default_str();

  // view
  CLI::App* view = app.add_subcommand(
      "view", "show an image as luma, colour, Cb or Cr (worked in 8 bits; --depth 16 writes them as 16)");
  addCommonOptions(view, common);
  std::string viewType = "luma";
  int level = 0;
  const std::map<std::string, int> viewTypes = {{"image", 0}, {"luma", 1}, {"colour", 2}, {"cb", 3}, {"cr", 4}};
  view->add_option("--type", viewType, "image, luma, colour, cb or cr")
      ->check(CLI::IsMember(viewTypes))
      ->capture_default_str();
  view->add_option("--level", level, "automatic gain towards this level, 0 = none, 0..255")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();

  // info
  CLI::App* info =
      app.add_subcommand("info", "print each file's JPEG history and what auto would choose, without processing");
  std::vector<std::string> infoFiles;
  bool infoRecursive = false;
  info->add_option("files", infoFiles, "image files or folders")->required();
  info->add_flag("-r,--recursive", infoRecursive, "look in sub-folders too");
  addMaxPixels(info, common);

  // demo
  CLI::App* demo = app.add_subcommand("demo", "run the main job on a built-in sample and report PSNR gains");
  std::string demoDir = "qvmorvik-demo";
  bool demoQuiet = false;
  demo->add_option("dir", demoDir, "folder for the pictures")->capture_default_str();
  demo->add_flag("-q,--quiet", demoQuiet, "no progress bars");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitDone : kExitUsage;
  }
  installInterruptHandler();
  if (common.threads > 0) omp_set_num_threads(common.threads);
  setPixelLimit(static_cast<std::uint64_t>(common.maxMegapixels * (1 << 20)));

  if (info->parsed()) {
    int status = kExitDone;
    // A folder stands for the images in it; its other files are passed over quietly, as
    // in a batch, except those named as images.
    std::vector<std::pair<std::string, bool>> files;  // and whether found in a folder
    for (const std::string& f : infoFiles) {
      std::error_code ec;
      if (f == "-" || !std::filesystem::is_directory(f, ec)) {
        files.emplace_back(f, false);
        continue;
      }
      try {
        for (const auto& p : filesIn(f, infoRecursive)) files.emplace_back(p.string(), true);
      } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "%s: cannot list the folder: %s\n", f.c_str(), e.code().message().c_str());
        status = kExitFileFailed;
      }
    }
    for (const auto& [f, inFolder] : files) {
      try {
        const std::vector<unsigned char> bytes = readBytes(f);
        const FolderFile kind = inFolder ? folderFile(f, bytes) : FolderFile::kImage;
        if (kind == FolderFile::kOther) continue;
        if (kind == FolderFile::kMisnamed) throw ImageError(kMisnamedImage);
        const Raster image = decodeImage(bytes);
        std::printf("%s: %s %dx%d, %d channel(s), %d bits", f.c_str(), image.format.c_str(), image.width, image.height,
                    image.channels, image.depth);
        const QualityEstimate e = estimateQuality(image);
        std::printf(", %s, deblock strength %.2f, enhance strength %.2f", describe(e).c_str(), strengthFor(e, false),
                    strengthFor(e, true));
        std::printf("%s%s\n", image.icc.empty() ? "" : ", ICC profile", image.exif.empty() ? "" : ", Exif");
        for (const std::string& w : image.warnings) std::fprintf(stderr, "%s: warning: %s\n", f.c_str(), w.c_str());
      } catch (const ImageError& e) {
        std::fprintf(stderr, "%s: %s\n", f.c_str(), e.what());
        status = kExitFileFailed;
      }
    }
    return status;
  }
  if (demo->parsed()) return runDemo(demoDir, demoQuiet);

  try {
    if (deblock->parsed()) {
      return runJobs(common, [&](Raster& image, const Job& job, StageClock& clock) {
        CellsReadAhead ahead = readCellsAhead(cellsMode == "auto", image);
        const QualityEstimate e = estimateFor(image, common, job, ahead);
        clock.lap("history");
        const DeblockSettings s = chooseDeblock(ds, givenStrength(deblockStrength, e, false, common, job), e);
        RgbBuffer rgb = lendToLibrary(&image);
        std::optional<CellsChoiceLater> choice =
            cellsChoice(cellsMode == "auto", image, e, rgb, &ahead, CellsFor::kDeblock, deblockChanges(s));
        clock.lap("cells read");
        const auto run = [](RgbBuffer& b, const DeblockSettings& d, Progress& p) { return runDeblock(b, d, p); };
        return restoreWithin(image, rgb, s, run, choice, calibratedFor(e).deblockCells, common, job, clock);
      });
    }
    if (enhance->parsed()) {
      // The settings given on the command line, over a preset or over the calibration.
      const auto given = [&](EnhanceSettings* s) {
        for (const auto& [option, field] : tuned) {
          if (option->count() > 0) s->*field = es.*field;
        }
      };
      EnhanceSettings base = *presetSettings(preset.c_str());
      given(&base);
      const std::map<std::string, int> samplingCodes = {{"444", 0}, {"422", 1}, {"420", 2}};
      const std::optional<int> givenSampling =
          sampling == "auto" ? std::nullopt : std::optional<int>(samplingCodes.at(sampling));
      return runJobs(common, [&](Raster& image, const Job& job, StageClock& clock) {
        CellsReadAhead ahead = readCellsAhead(cellsMode == "auto", image);
        const QualityEstimate e = estimateFor(image, common, job, ahead);
        clock.lap("history");
        const EnhanceSettings s = chooseEnhance(base, preset == "natural", given,
                                                givenStrength(enhanceStrength, e, true, common, job), givenSampling, e);
        const CalibratedSettings c = calibratedFor(e);
        RgbBuffer rgb = lendToLibrary(&image);
        std::optional<CellsChoiceLater> choice =
            cellsChoice(cellsMode == "auto", image, e, rgb, &ahead, CellsFor::kEnhance);
        clock.lap("cells read");
        const auto run = [](RgbBuffer& b, const EnhanceSettings& d, Progress& p) { return runEnhance(b, d, p); };
        return restoreWithin(image, rgb, s, run, choice, c.cells, common, job, clock);
      });
    }
    if (autolevel->parsed() || view->parsed()) {
      const bool isView = view->parsed();
      return runJobs(common, [&](Raster& image, const Job& job, StageClock& clock) {
        RgbBuffer rgb = lendToLibrary(&image, true);
        const int ok = isView ? qvRGB2YCbCrAutoLevel(rgb.narrow.data(), rgb.step(), rgb.width, rgb.height,
                                                     viewTypes.at(viewType), level)
                              : qvPreviewAutoLevel(rgb.narrow.data(), rgb.step(), rgb.width, rgb.height, target);
        if (ok != 1) {
          std::fprintf(stderr, "%s: the library refused the image\n", job.input.c_str());
          return false;
        }
        fromLibrary(std::move(rgb), &image);
        clock.lap("library");
        return true;
      });
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qvmorvik: %s\n", e.what());
    return kExitUsage;
  } catch (const std::filesystem::filesystem_error& e) {
    std::fprintf(stderr, "qvmorvik: %s\n", e.what());
    return kExitFileFailed;
  }
  return kExitUsage;
}

}  // namespace
}  // namespace qvcli

int main(int argc, char** argv) {
  qvcli::restartWithRuntimeSettings(argv);
  return qvcli::run(argc, argv);
}
