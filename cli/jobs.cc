// Planning and running a batch of files: several at once (--jobs), each reported in
// whole lines; a bad file does not stop the batch; outputs are written atomically.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "cli/commands.h"
#include "cli/library_host.h"

namespace qvcli {
namespace fs = std::filesystem;

namespace {

// Anything but the three named formats, "pnm" included, gets .ppm.
std::string extensionFor(const std::string& format) {
  if (format == "jpeg") return ".jpg";
  if (format == "png") return ".png";
  if (format == "tiff") return ".tif";
  return ".ppm";
}

// "-" means a standard stream even if a folder of that name exists. A path that cannot be examined
// counts as no folder.
bool isDirectory(const std::string& p) {
  std::error_code ec;
  return p != "-" && fs::is_directory(p, ec);
}

}  // namespace

// Turns the command line into input and output pairs and refuses what cannot work before any image
// is read. A single folder is planned as a batch, even if it holds one file.
std::vector<Job> planJobs(const CommonOptions& o) {
  if (o.inputs.empty()) throw UsageError("no input files");
  const bool batch = o.inputs.size() > 1 || isDirectory(o.inputs[0]);
  std::vector<Job> jobs;
  if (!batch) {
    Job job{o.inputs[0], o.output, false};
    // An extension says the format; one that is not written is refused rather than
    // given another format's bytes.
    const std::string extension = fs::path(o.output).extension().string();
    // "-o out.webp" without --format is refused. "-o out" passes, and runJob later falls back to
    // the input's own format.
    if (o.format.empty() && !extension.empty() && !isDirectory(o.output) && formatFromName(o.output).empty()) {
      throw UsageError("cannot write '" + extension +
                       "' files: name the output .jpg, .png, .tif or .ppm, or give --format");
    }
    if (job.output.empty()) {
      if (!o.inPlace) throw UsageError("no output: give -o FILE, or --in-place to replace the input");
      if (job.input == "-") throw UsageError("--in-place needs a file, not standard input");
      job.output = job.input;
    } else if (isDirectory(job.output)) {
      // An existing folder as output receives the file under its own name: in/a.png with -o out
      // becomes out/a.png.
      job.output = (fs::path(job.output) / fs::path(job.input).filename()).string();
    }
    std::error_code ec;
    // Compares the files rather than the spelling of their paths, so ./a.png, a symbolic link or a
    // hard link to the input is recognised too. An output that does not exist yet cannot be the
    // input.
    if (!o.inPlace && job.input != "-" && job.output != "-" && fs::exists(job.output, ec) &&
        fs::equivalent(job.input, job.output, ec)) {
      throw UsageError("the output would replace the input; add --in-place to allow that");
    }
    jobs.push_back(job);
    return jobs;
  }
  if (o.output.empty() || o.output == "-") throw UsageError("several inputs need -o DIR");
  // An existing folder is accepted whatever its name; only a name not yet in use is judged by its
  // extension, so that "-o all.png" does not create a folder called all.png.
  if (!isDirectory(o.output) && !formatFromName(o.output).empty()) {
    throw UsageError("several inputs need -o DIR, and " + o.output + " names an image file");
  }
  std::error_code ec;
  fs::create_directories(o.output, ec);
  // Asks whether the folder is there now instead of reading `ec`, which covers both a failed
  // creation and a plain file in the way.
  if (!isDirectory(o.output)) throw UsageError("cannot use output folder " + o.output);
  const auto target = [&](const fs::path& relative) {
    fs::path out = fs::path(o.output) / relative;
    // With --format jpeg, sub/b.png becomes sub/b.jpg. Without a format the name is kept, and
    // runJob takes the format from its extension.
    if (!o.format.empty()) out.replace_extension(extensionFor(o.format));
    return out.string();
  };
  for (const std::string& in : o.inputs) {
    if (in == "-") throw UsageError("standard input cannot be part of a batch");
    if (!isDirectory(in)) {
      // A file named outright is not marked as found in a folder, so if it is no image it is
      // reported as failed, not passed over.
      jobs.push_back({in, target(fs::path(in).filename()), false});
      continue;
    }
    // The output tree is never an input: a second run does not clean the first run's
    // results into output/output/.
    for (const fs::path& file : filesIn(in, o.recursive, fs::weakly_canonical(o.output, ec))) {
      // A recursive walk keeps the path below the input folder, so files of the same name in
      // different sub-folders do not land on one output.
      const fs::path rel = o.recursive ? fs::relative(file, in) : file.filename();
      jobs.push_back({file.string(), target(rel), true});
    }
  }
  return jobs;
}

// Content decides first: a PNG called notes.txt is an image. The name matters only for bytes that
// match no format, and tells a stray text file from a damaged picture.
FolderFile folderFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  if (!sniffFormat(bytes).empty()) return FolderFile::kImage;
  return formatFromName(path).empty() ? FolderFile::kOther : FolderFile::kMisnamed;
}

std::vector<fs::path> filesIn(const fs::path& folder, bool recursive, const fs::path& leaveOut) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      // Compared by identity, so a link or another spelling of the output folder is also left out.
      // The flat walk needs no such test, as it enters no sub-folder.
      if (it->is_directory(ec) && !leaveOut.empty() && fs::equivalent(it->path(), leaveOut, ec)) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec)) files.push_back(it->path());
    }
  } else {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.is_regular_file(ec)) files.push_back(e.path());
    }
  }
  // Folders are listed in no particular order; sorting makes the batch start its files in the same
  // order each time.
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// A skipped file leaves the exit code alone, a failed one turns it to kExitFileFailed, and an
// interrupted one ends the batch.
enum class Outcome { kDone, kSkipped, kFailed, kInterrupted };

// Images this large take every thread for their processing and encoding, one at a time;
// smaller ones share the threads, one each.
constexpr std::uint64_t kWholeMachinePixels = 2u << 20;

// What lets several files be processed at once: big images run alone, with every thread.
class ThreadShare {
 public:
  ThreadShare(int threads, int workers) : threads_(threads), workers_(workers) {}
  // Runs work with the threads an image of this size gets.
  template <typename Work>
  auto withThreads(std::uint64_t pixels, const Work& work) {
    // A single worker has nobody to share with, so it takes no lock and keeps the thread count
    // already in force.
    if (workers_ == 1) return work();
    // The bound is 2097152 pixels: 1920 x 1080 (2073600) still counts as small, 2048 x 1024 is
    // just big.
    const bool big = pixels >= kWholeMachinePixels;
    // Small images hold the mutex shared and run side by side; a big one holds it exclusively, so
    // it waits for the running small ones and keeps others out until it is done. Both locks start
    // out unlocked, and only one is taken.
    std::shared_lock<std::shared_mutex> small(m_, std::defer_lock);
    std::unique_lock<std::shared_mutex> whole(m_, std::defer_lock);
    if (big) {
      whole.lock();
    } else {
      small.lock();
    }
    // OpenMP keeps this number per calling thread, so it must be set on the worker that runs
    // `work`.
    omp_set_num_threads(big ? threads_ : 1);
    // Puts the worker back to one thread even if `work` throws. Declared after the locks, it is
    // destroyed before them, so the count has dropped by the time another image may start.
    struct Restore {
      ~Restore() { omp_set_num_threads(1); }
    } restore;
    return work();
  }

 private:
  std::shared_mutex m_;
  int threads_;
  int workers_;
};

Outcome runJob(const CommonOptions& o, const Job& job, bool batch, ThreadShare& share, const Process& process) {
  if (interrupted) return Outcome::kInterrupted;
  std::error_code ec;
  // One rule for one file or many: an output that exists is kept unless --overwrite
  // (or, for the input itself, --in-place). A device or pipe (/dev/null, say) holds no
  // file to keep: it is written to.
  const bool replacesInput = o.inPlace && job.input != "-" && fs::equivalent(job.input, job.output, ec);
  if (!o.overwrite && !replacesInput && job.output != "-" && fs::exists(job.output, ec) &&
      !isStreamOutput(job.output)) {
    if (!o.quiet)
      std::fprintf(stderr, "%s: skipped, %s exists (--overwrite replaces it)\n", job.input.c_str(), job.output.c_str());
    return Outcome::kSkipped;
  }
  try {
    StageClock clock;
    const std::vector<unsigned char> bytes = readBytes(job.input);
    // Other files in a folder are passed over quietly; one named as an image is not done,
    // and said.
    const FolderFile kind = job.fromFolder ? folderFile(job.input, bytes) : FolderFile::kImage;
    if (kind == FolderFile::kOther) {
      if (o.verbose) std::fprintf(stderr, "%s: not an image, passed over\n", job.input.c_str());
      return Outcome::kSkipped;
    }
    if (kind == FolderFile::kMisnamed) {
      std::fprintf(stderr, "%s: %s, passed over\n", job.input.c_str(), kMisnamedImage);
      return Outcome::kFailed;
    }
    Raster image = decodeImage(bytes);
    clock.lap("decode");
    const auto warn = [&](const std::vector<std::string>& warnings) {
      for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", job.input.c_str(), w.c_str());
    };
    warn(image.warnings);
    if (replacesInput && image.fileHoldsMore) {
      std::fprintf(stderr, "%s: not replaced: it holds more than the image processed, which writing it in place "
                   "would lose (write the result to another file)\n", job.input.c_str());
      return Outcome::kFailed;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    std::vector<unsigned char> out;
    const Outcome outcome = share.withThreads(pixels, [&] {
      if (!process(image, job, clock)) return interrupted ? Outcome::kInterrupted : Outcome::kFailed;
      if (interrupted) return Outcome::kInterrupted;
      if (o.depth != 0) setDepth(&image, o.depth);
      WriteOptions w;
      w.format = !o.format.empty() ? o.format : formatFromName(job.output);
      if (w.format.empty()) w.format = image.format;
      w.jpegQuality = o.jpegQuality;
      w.jpegSubsample = o.jpegSubsample;
      w.pngCompression = o.pngCompression;
      std::vector<std::string> lost;
      out = encodeImage(image, w, &lost);
      warn(lost);
      clock.lap("encode");
      return Outcome::kDone;
    });
    if (outcome != Outcome::kDone) return outcome;
    if (interrupted) return Outcome::kInterrupted;
    if (job.output != "-") {
      const fs::path parent = fs::path(job.output).parent_path();
      fs::create_directories(parent.empty() ? fs::path(".") : parent, ec);
    }
    writeBytesAtomically(job.output, out, &interrupted);
    clock.lap("write");
    if (o.verbose) std::fprintf(stderr, "%s: %s\n", job.input.c_str(), clock.summary().c_str());
    if (!o.quiet && batch) std::fprintf(stderr, "%s -> %s\n", job.input.c_str(), job.output.c_str());
    return Outcome::kDone;
  } catch (const WriteStopped&) {
    return Outcome::kInterrupted;
  } catch (const ImageError& e) {
    std::fprintf(stderr, "%s: %s\n", job.input.c_str(), e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", job.input.c_str());
  }
  return Outcome::kFailed;
}

// Files at once when --jobs is not given: one per thread, at most one per file.
int defaultJobs(int threads, std::size_t files) {
  // 8 threads and 3 files give 3, 4 threads and 100 files give 4; an empty list still gives 1.
  return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads), files)));
}

}  // namespace

int runJobs(const CommonOptions& o, const Process& process) {
  std::vector<Job> jobs = planJobs(o);
  // One file found by walking a folder still gets its "input -> output" line, since its name was
  // not typed by the user.
  const bool batch = jobs.size() > 1 || (jobs.size() == 1 && jobs[0].fromFolder);
  // Read before any worker sets its own count to 1, so that big images can later be given the full
  // number.
  const int threads = omp_get_max_threads();
  // --jobs is also capped by the number of files: 8 jobs for 3 files start 3 workers.
  const int workers = std::min<int>(o.jobs > 0 ? o.jobs : defaultJobs(threads, jobs.size()),
                                    static_cast<int>(std::max<std::size_t>(1, jobs.size())));
  for (Job& job : jobs) job.alone = workers == 1;
  ThreadShare share(threads, workers);
  // Workers draw indices from this shared counter; as each increment is atomic, no file is taken
  // twice and none is left out.
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::atomic<bool> stopped{false};
  const auto work = [&] {
    // A new thread does not take over the caller's OpenMP count, so each worker sets it, which
    // covers the decoding done before withThreads.
    if (workers > 1) omp_set_num_threads(1);
    for (std::size_t i = next++; i < jobs.size() && !stopped; i = next++) {
      const Outcome outcome = runJob(o, jobs[i], batch, share, process);
      if (outcome == Outcome::kFailed) ++failures;
      // Keeps every worker from taking another file; those already under way are not cut off by
      // this flag.
      if (outcome == Outcome::kInterrupted) stopped = true;
    }
  };
  // A single worker runs on the calling thread, whose OpenMP setting then applies unchanged.
  if (workers == 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (int k = 0; k < workers; ++k) pool.emplace_back(work);
    for (std::thread& t : pool) t.join();
  }
  if (interrupted || stopped) {
    if (!o.quiet) std::fprintf(stderr, "interrupted\n");
    // Follows the shell's convention of 128 plus the signal number: a value of 2 gives 130, 15
    // gives 143.
    return interrupted ? 128 + static_cast<int>(interrupted) : kExitInterrupted;
  }
  return failures ? kExitFileFailed : kExitDone;
}

}  // namespace qvcli
