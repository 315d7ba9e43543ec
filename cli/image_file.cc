// Format detection, whole-file reading and atomic writing.
#include "cli/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/formats.h"

namespace qvcli {

namespace {
// One limit for the whole process, held without a lock: set it before threads start decoding.
std::uint64_t limit = kDefaultPixelLimit;

// The process's file-creation mask, read without changing it (umask(2) can only be read
// by setting it, which would race with files other threads create).
mode_t creationMask() {
  // A static initialiser runs once even when several threads arrive together, so the file is read
  // a single time and a later change of the mask is not seen.
  static const mode_t mask = [] {
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(f);
      if (found) return static_cast<mode_t>(value);
    }
    // Reached only when the status file is absent or has no Umask line. The mask is then 022 for a
    // moment before the old one is put back.
    const mode_t m = umask(022);
    umask(m);
    return m;
  }();
  return mask;
}
}  // namespace

void setPixelLimit(std::uint64_t pixels) { limit = pixels; }
// The limit itself is allowed: 16384 x 16384 is exactly the default of 256 x 1048576 pixels and
// passes.
bool pixelsAllowed(std::uint64_t width, std::uint64_t height) { return width * height <= limit; }
std::string pixelLimitMessage(std::uint64_t width, std::uint64_t height) {
  char text[160];
  // Divides by 1 << 20 because a megapixel here is 1048576 pixels, matching how the default limit
  // is built.
  std::snprintf(text, sizeof text, "%llux%llu pixels exceed the limit of %g megapixels (--max-pixels)",
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<double>(limit) / (1 << 20));
  return text;
}

std::string sniffFormat(const std::vector<unsigned char>& h) {
  // The size is compared first, so an empty or very short file matches nothing instead of being
  // read past its end.
  const auto starts = [&](std::initializer_list<unsigned char> magic) {
    return h.size() >= magic.size() && std::equal(magic.begin(), magic.end(), h.begin());
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "jpeg";
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "png";
  // The two TIFF byte orders, each with the number 42 stored in its own order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "tiff";
  // Binary grey (P5) and colour (P6) only; the white space required after the digit keeps ordinary
  // text such as "P50" from matching.
  if (h.size() >= 3 && h[0] == 'P' && (h[1] == '5' || h[1] == '6') && std::isspace(h[2])) return "pnm";
  return "";
}

std::string formatFromName(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // Lower-cased so that "photo.JPG" counts as jpeg. The unsigned char parameter matters: tolower
  // is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") return "jpeg";
  if (ext == ".png") return "png";
  if (ext == ".tif" || ext == ".tiff") return "tiff";
  if (ext == ".ppm" || ext == ".pgm" || ext == ".pnm") return "pnm";
  return "";
}

std::vector<unsigned char> readBytes(const std::string& path) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) throw ImageError("cannot open: " + std::string(std::strerror(errno)));
  std::vector<unsigned char> bytes;
  unsigned char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // The error is taken before fclose, which may overwrite errno, and EIO stands in when errno was
  // left at 0 so that a failed read is never mistaken for the end of the file.
  const int error = std::ferror(f) ? (errno ? errno : EIO) : 0;
  if (f != stdin) std::fclose(f);
  if (error) throw ImageError("read error: " + std::string(std::strerror(error)));
  return bytes;
}

// The bytes alone pick the decoder: a PNG named .jpg is still decoded as PNG.
Raster decodeImage(const std::vector<unsigned char>& bytes) {
  const std::string format = sniffFormat(bytes);
  if (format == "jpeg") return decodeJpeg(bytes);
  if (format == "png") return decodePng(bytes);
  if (format == "tiff") return decodeTiff(bytes);
  if (format == "pnm") return decodePnm(bytes);
  throw ImageError("not a JPEG, PNG, TIFF or PNM image");
}

namespace {

// What of the image's metadata a file of `format` cannot hold, said as a warning.
void warnOfLostMetadata(const Raster& image, const std::string& format, std::vector<std::string>* warnings) {
  if (!warnings) return;
  std::vector<std::string> lost;
  if (format == "pnm") {
    if (!image.icc.empty()) lost.push_back("ICC profile");
    if (!image.exif.empty()) lost.push_back("Exif");
    if (!image.xmp.empty()) lost.push_back("XMP");
    if (image.density.known()) lost.push_back("pixel density");
  }
  if (format == "jpeg" && image.exif.size() > kJpegExifLimit) lost.push_back("Exif (too large for a JPEG segment)");
  if (format == "jpeg" && image.xmp.size() > kJpegXmpLimit) lost.push_back("XMP (too large for a JPEG segment)");
  if (format != "jpeg") {
    bool comment = false, photoshop = false, extended = false;
    for (const auto& [marker, payload] : image.jpegSegments) {
      comment |= marker == kJpegCommentMarker;
      photoshop |= marker == kJpegPhotoshopMarker;
      extended |= marker != kJpegCommentMarker && marker != kJpegPhotoshopMarker;
    }
    if (comment) lost.push_back("JPEG comment");
    if (photoshop) lost.push_back("IPTC (Photoshop) data");
    if (extended) lost.push_back("extended XMP");
  }
  if (format != "png") {
    bool text = false, colour = false;
    for (const std::vector<std::uint8_t>& chunk : image.pngChunks) {
      const bool isText = isPngTextChunk(chunk.data() + 4);
      text |= isText;
      // sRGB says no more than other formats take for granted.
      colour |= !isText && std::memcmp(chunk.data() + 4, "sRGB", 4) != 0;
    }
    if (text) lost.push_back("PNG text (title, author, description and the like)");
    if (colour) lost.push_back("PNG colour description (gamma, primaries)");
  }
  if (lost.empty()) return;
  std::string text = lost[0];
  for (std::size_t i = 1; i < lost.size(); ++i) text += (i + 1 == lost.size() ? " and " : ", ") + lost[i];
  std::string name = format;  // the formats' names are their own upper case
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  warnings->push_back(text + " not kept: " + name + " output cannot hold " + (lost.size() > 1 ? "them" : "it"));
}

}  // namespace

std::vector<unsigned char> encodeImage(const Raster& image, const WriteOptions& options,
                                       std::vector<std::string>* warnings) {
  warnOfLostMetadata(image, options.format, warnings);
  if (options.format == "jpeg") return encodeJpeg(image, options.jpegQuality, options.jpegSubsample);
  if (options.format == "png") return encodePng(image, options.pngCompression, warnings);
  if (options.format == "tiff") return encodeTiff(image);
  if (options.format == "pnm") return encodePnm(image);
  throw ImageError("unknown output format '" + options.format + "'");
}

bool isStreamOutput(const std::string& path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

namespace {

// All of bytes to fd, unless *stop becomes non-zero first; errno tells a failure.
bool writeAll(int fd, const std::vector<unsigned char>& bytes, const volatile std::sig_atomic_t* stop) {
  std::size_t done = 0;
  while (done < bytes.size() && !(stop && *stop != 0)) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void writeBytesAtomically(const std::string& path, const std::vector<unsigned char>& bytes,
                          const volatile std::sig_atomic_t* stop) {
  const auto stopped = [stop] { return stop && *stop != 0; };
  if (path == "-") {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
      throw ImageError("cannot write to standard output");
    }
    return;
  }
  if (isStreamOutput(path)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw ImageError("cannot write: " + std::string(std::strerror(errno)));
    const bool ok = writeAll(fd, bytes, stop);
    const int saved = errno;
    ::close(fd);
    if (stopped()) throw WriteStopped();
    if (!ok) throw ImageError("cannot write: " + std::string(std::strerror(saved)));
    return;
  }
  // Through a symbolic link to the file it names; a file that is replaced keeps its mode
  // and, where the process may, its owner. New files get 0666 less the umask.
  std::error_code ec;
  std::filesystem::path target(path);
  if (std::filesystem::is_symlink(target, ec)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat existing;
  const bool replacing = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string temp = (dir / name).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) throw ImageError("cannot write: " + std::string(std::strerror(errno)));
  if (replacing) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not permitted: the file becomes this process's, as any rewrite would make it.
    }
    fchmod(fd, existing.st_mode & 07777);
  } else {
    fchmod(fd, 0666 & ~creationMask());
  }
  bool ok = writeAll(fd, bytes, stop);
  const int saved = errno;
  ok = ok && !stopped() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (stopped()) {
    std::remove(temp.c_str());
    throw WriteStopped();
  }
  if (!ok || std::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = ok ? errno : saved;
    std::remove(temp.c_str());
    throw ImageError("cannot write: " + std::string(std::strerror(err)));
  }
}

}  // namespace qvcli
