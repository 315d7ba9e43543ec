// Planning and running a batch of files: one file after another, each reported; a bad
// file does not stop the batch; outputs are written atomically.
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "cli/commands.h"
#include "cli/library_host.h"

namespace qvcli {
namespace fs = std::filesystem;

namespace {

std::string extensionFor(const std::string& format) {
  if (format == "jpeg") return ".jpg";
  if (format == "png") return ".png";
  if (format == "tiff") return ".tif";
  return ".ppm";
}

bool isDirectory(const std::string& p) {
  std::error_code ec;
  return p != "-" && fs::is_directory(p, ec);
}

}  // namespace

std::vector<Job> planJobs(const CommonOptions& o) {
  if (o.inputs.empty()) throw UsageError("no input files");
  const bool batch = o.inputs.size() > 1 || isDirectory(o.inputs[0]);
  std::vector<Job> jobs;
  if (!batch) {
    Job job{o.inputs[0], o.output, false};
    if (job.output.empty()) {
      if (!o.inPlace) throw UsageError("no output: give -o FILE, or --in-place to replace the input");
      if (job.input == "-") throw UsageError("--in-place needs a file, not standard input");
      job.output = job.input;
    } else if (isDirectory(job.output)) {
      job.output = (fs::path(job.output) / fs::path(job.input).filename()).string();
    }
    std::error_code ec;
    if (!o.inPlace && job.input != "-" && job.output != "-" && fs::exists(job.output, ec) &&
        fs::equivalent(job.input, job.output, ec)) {
      throw UsageError("the output would replace the input; add --in-place to allow that");
    }
    jobs.push_back(job);
    return jobs;
  }
  if (o.output.empty() || o.output == "-") throw UsageError("several inputs need -o DIR");
  std::error_code ec;
  fs::create_directories(o.output, ec);
  if (!isDirectory(o.output)) throw UsageError("cannot use output folder " + o.output);
  const auto target = [&](const fs::path& relative) {
    fs::path out = fs::path(o.output) / relative;
    if (!o.format.empty()) out.replace_extension(extensionFor(o.format));
    return out.string();
  };
  for (const std::string& in : o.inputs) {
    if (in == "-") throw UsageError("standard input cannot be part of a batch");
    if (!isDirectory(in)) {
      jobs.push_back({in, target(fs::path(in).filename()), false});
      continue;
    }
    const auto add = [&](const fs::directory_entry& e) {
      if (!e.is_regular_file()) return;
      const fs::path rel = o.recursive ? fs::relative(e.path(), in) : e.path().filename();
      jobs.push_back({e.path().string(), target(rel), true});
    };
    if (o.recursive) {
      for (const auto& e : fs::recursive_directory_iterator(in)) add(e);
    } else {
      for (const auto& e : fs::directory_iterator(in)) add(e);
    }
  }
  return jobs;
}

int runJobs(const CommonOptions& o, const Process& process) {
  const std::vector<Job> jobs = planJobs(o);
  const bool batch = jobs.size() > 1 || (jobs.size() == 1 && jobs[0].fromFolder);
  int failures = 0;
  for (const Job& job : jobs) {
    if (interrupted) break;
    std::error_code ec;
    if (batch && !o.overwrite && fs::exists(job.output, ec)) {
      if (!o.quiet) std::fprintf(stderr, "%s: skipped, %s exists (--overwrite replaces it)\n", job.input.c_str(), job.output.c_str());
      continue;
    }
    try {
      StageClock clock;
      const std::vector<unsigned char> bytes = readBytes(job.input);
      if (job.fromFolder && sniffFormat(bytes).empty()) {
        if (o.verbose) std::fprintf(stderr, "%s: not an image, passed over\n", job.input.c_str());
        continue;
      }
      Raster image = decodeImage(bytes);
      clock.lap("decode");
      if (!process(image, job, clock)) {
        if (interrupted) break;
        ++failures;
        continue;
      }
      if (interrupted) break;
      if (o.depth != 0) setDepth(&image, o.depth);
      WriteOptions w;
      w.format = !o.format.empty() ? o.format : formatFromName(job.output);
      if (w.format.empty()) w.format = image.format;
      w.jpegQuality = o.jpegQuality;
      w.jpegSubsample = o.jpegSubsample;
      w.pngCompression = o.pngCompression;
      if (job.output != "-") fs::create_directories(fs::path(job.output).parent_path().empty() ? fs::path(".") : fs::path(job.output).parent_path(), ec);
      const std::vector<unsigned char> out = encodeImage(image, w);
      clock.lap("encode");
      if (interrupted) break;
      writeBytesAtomically(job.output, out);
      clock.lap("write");
      if (o.verbose) std::fprintf(stderr, "%s: %s\n", job.input.c_str(), clock.summary().c_str());
      if (!o.quiet && batch) std::fprintf(stderr, "%s -> %s\n", job.input.c_str(), job.output.c_str());
    } catch (const ImageError& e) {
      std::fprintf(stderr, "%s: %s\n", job.input.c_str(), e.what());
      ++failures;
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "%s: out of memory\n", job.input.c_str());
      ++failures;
    }
  }
  if (interrupted) {
    if (!o.quiet) std::fprintf(stderr, "interrupted\n");
    return kExitInterrupted;
  }
  return failures ? kExitFileFailed : kExitDone;
}

}  // namespace qvcli
