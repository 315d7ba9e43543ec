// The commands of qvmorvik and what they share: options common to every command, the
// list of files to process, and the exit codes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/image_file.h"
#include "cli/raster.h"
#include "cli/stage_clock.h"

namespace qvcli {

// Exit codes.
constexpr int kExitDone = 0;
constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct CommonOptions {
  std::vector<std::string> inputs;
  std::string output;
  bool recursive = false;
  bool overwrite = false;
  bool inPlace = false;
  int depth = 0;       // 0: as the input
  std::string format;  // "": from the output name, else as the input
  int jpegQuality = 95;
  bool jpegSubsample = false;
  int pngCompression = kDefaultPngCompression;
  int threads = 0;
  int jobs = 0;  // files processed at once; 0: from the threads and the number of files
  bool quiet = false;
  bool verbose = false;
  double maxMegapixels = 256;
};

struct Job {
  std::string input;
  std::string output;
  bool fromFolder = false;  // found by walking a folder: non-images are passed over
  bool alone = true;        // no other file is processed at the same time (a progress bar may show)
};

// Thrown for command lines that cannot work (exit code 2).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<Job> planJobs(const CommonOptions& options);

// The regular files in a folder, in name order; with `recursive`, those in its sub-folders
// too, except under `leaveOut` (an output tree inside the folder).
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder, bool recursive,
                                           const std::filesystem::path& leaveOut = {});

// A file found by walking a folder, by its bytes: an image, another file (passed over
// quietly), or one named as an image that is not one (said, with kMisnamedImage).
enum class FolderFile { kImage, kOther, kMisnamed };
FolderFile folderFile(const std::string& path, const std::vector<unsigned char>& bytes);
inline constexpr char kMisnamedImage[] = "named as an image but not a JPEG, PNG, TIFF or PNM file";

// Reads each job's input, lets `process` change the raster (returning false when it has
// reported a failure, and timing its stages on the clock), and writes the result. Returns
// the exit code of the batch.
// Several files run at once on their own threads, each with one thread of the library,
// but images of a few megapixels and more run alone with every thread. `process` may be
// called from several threads at once.
using Process = std::function<bool(Raster&, const Job&, StageClock&)>;
int runJobs(const CommonOptions& options, const Process& process);

// Draws the built-in sample, degrades it as JPEG, cleans it both ways and writes the
// pictures and a comparison into dir. Returns the exit code.
int runDemo(const std::string& dir, bool quiet);

}  // namespace qvcli
