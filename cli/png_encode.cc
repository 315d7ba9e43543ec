// Writing PNG files. Each row takes the filter that leaves the smallest residuals, and
// the filtered rows are deflated by libdeflate in pieces on all threads, joined into one
// stream, or, where a sample of rows says that is smaller (smooth gradients, flat
// drawings), by zlib's run-length deflate. The thread that deflates a piece filters its
// rows: the filtered image is never held whole. The bytes do not depend on the number of
// threads. ICC (iCCP), Exif (eXIf), XMP (iTXt), a PNG's other text and colour chunks as
// they stand and the pixel density (pHYs) travel with the image.
#include <libdeflate.h>
#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "cli/formats.h"
#include "cli/zlib_stream.h"
#include "enhance/first_failure.h"

namespace qvcli {
namespace {

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Paeth's predictor in the form that vectorises, in 16-bit lanes: pa = |b - c|,
// pb = |a - c|, pc = |a + b - 2c|.
inline std::uint8_t paeth(std::int16_t a, std::int16_t b, std::int16_t c) {
  const auto magnitude = [](int v) { return static_cast<std::int16_t>(v < 0 ? -v : v); };
  const std::int16_t pa = magnitude(b - c), pb = magnitude(a - c), pc = magnitude(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row through one filter; `up` is the row above (zeros above the first), `bpp` the
// bytes of a pixel. Each loop has no dependence between its iterations.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] void filterRow(Filter f, const std::uint8_t* cur,
                                                                           const std::uint8_t* up, std::size_t n,
                                                                           std::size_t bpp, std::uint8_t* out) {
  const std::size_t head = std::min(bpp, n);
  switch (f) {
    case kNone:
      std::memcpy(out, cur, n);
      return;
    case kSub:
      std::memcpy(out, cur, head);
      for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      return;
    case kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
      return;
    case kAverage:
      for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - (up[i] >> 1));
      for (std::size_t i = head; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - bpp] + up[i]) >> 1));
      return;
    case kPaeth:
      for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - up[i]);
      for (std::size_t i = head; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(cur[i] - paeth(cur[i - bpp], up[i], up[i - bpp]));
      }
      return;
  }
}

// The usual measure of a filtered row: the sum of its bytes' magnitudes as signed
// numbers. Smaller residuals compress better.
[[gnu::target_clones("arch=x86-64-v4", "avx2", "default")]] std::uint32_t rowCost(const std::uint8_t* row,
                                                                                  std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = static_cast<std::int8_t>(row[i]);
    sum += static_cast<std::uint32_t>(v < 0 ? -v : v);
  }
  return sum;
}

// The image as PNG scanlines, each row its filter byte and the filtered bytes, made a
// range of bytes at a time on any thread: a row is filtered from itself and the row
// above alone. Each row takes the filter that leaves the smallest residuals (the first
// of those that tie).
class Scanlines {
 public:
  Scanlines(const Raster& image, bool filter)
      : image_(image),
        bpp_(static_cast<std::size_t>(image.channels) * (image.depth / 8)),
        rowBytes_(static_cast<std::size_t>(image.width) * bpp_),
        filter_(filter) {}

  std::size_t lineBytes() const { return rowBytes_ + 1; }
  std::size_t size() const { return lineBytes() * static_cast<std::size_t>(image_.height); }

  // Bytes [begin, begin + n) into out.
  void copy(std::size_t begin, std::size_t n, std::uint8_t* out) const {
    // Rows as PNG stores them (16-bit samples are made big-endian here), the candidate
    // filterings, zeros above the first row, and a whole line where only part is wanted.
    std::vector<std::uint8_t> scratch(5 * rowBytes_ + lineBytes());
    std::uint8_t* current = scratch.data();
    std::uint8_t* above = current + rowBytes_;
    std::uint8_t* best = above + rowBytes_;
    std::uint8_t* candidate = best + rowBytes_;
    const std::uint8_t* zeros = candidate + rowBytes_;
    std::uint8_t* partial = candidate + 2 * rowBytes_;
    int y = static_cast<int>(begin / lineBytes());
    std::size_t offset = begin % lineBytes();
    const std::uint8_t* up = y > 0 ? row(y - 1, above) : zeros;
    while (n > 0) {
      const std::size_t take = std::min(lineBytes() - offset, n);
      const std::uint8_t* cur = row(y, current);
      std::uint8_t* line = offset == 0 && take == lineBytes() ? out : partial;
      filterLine(cur, up, best, candidate, line);
      if (line == partial) std::memcpy(out, partial + offset, take);
      out += take;
      n -= take;
      offset = 0;
      ++y;
      // The row just filtered is the next one's row above.
      up = cur;
      std::swap(current, above);
    }
  }

 private:
  // Row y in PNG byte order, written into scratch where it is not the image's own.
  const std::uint8_t* row(int y, std::uint8_t* scratch) const {
    if (image_.depth != 16) return image_.narrow.data() + rowBytes_ * static_cast<std::size_t>(y);
    // PNG stores 16-bit samples big-endian.
    const std::size_t samples = rowBytes_ / 2;
    const std::uint16_t* in = image_.wide.data() + samples * static_cast<std::size_t>(y);
    for (std::size_t i = 0; i < samples; ++i) {
      scratch[2 * i] = static_cast<std::uint8_t>(in[i] >> 8);
      scratch[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 0xFF);
    }
    return scratch;
  }

  void filterLine(const std::uint8_t* cur, const std::uint8_t* up, std::uint8_t* best, std::uint8_t* candidate,
                  std::uint8_t* line) const {
    if (!filter_) {
      line[0] = kNone;
      std::memcpy(line + 1, cur, rowBytes_);
      return;
    }
    std::uint32_t least = 0;
    for (Filter f : {kNone, kSub, kUp, kAverage, kPaeth}) {
      filterRow(f, cur, up, rowBytes_, bpp_, candidate);
      const std::uint32_t cost = rowCost(candidate, rowBytes_);
      if (f == kNone || cost < least) {
        least = cost;
        line[0] = f;
        std::swap(best, candidate);
      }
    }
    std::memcpy(line + 1, best, rowBytes_);
  }

  const Raster& image_;
  const std::size_t bpp_, rowBytes_;
  const bool filter_;
};

// zlib's run-length strategy, which matches only repeats of the previous pixel's bytes,
// on pieces of a fixed size, each made and deflated on one thread, joined as one zlib
// stream. A piece is deflated as runs of kRun bytes, each a stream of its own ending on a
// byte boundary by a sync flush (the last piece's last run finishes the stream): a run
// short enough never fills zlib's window, which zlib would otherwise slide every 32 KiB,
// walking its whole hash table each time although run lengths never look it up (a sixth
// of its time on a photograph). The runs lose almost nothing at their seams. The pieces
// may be deflated on any threads in any order; the bytes are the same.
class RunLengthPieces {
 public:
  RunLengthPieces(std::size_t size, PieceSource source)
      : size_(size),
        source_(std::move(source)),
        pieces_(std::max<std::size_t>(1, (size + kPiece - 1) / kPiece)),
        adlers_(pieces_.size()),
        done_(pieces_.size()) {}

  std::size_t count() const { return pieces_.size(); }

  // What a thread deflates its pieces with: its data made in `buffer`, and one zlib
  // stream, reset for each run (which deflates it as a new stream would) rather than
  // made anew, whose half a megabyte of state would be fresh memory each time.
  struct Scratch {
    std::vector<std::uint8_t> buffer;
    z_stream z{};
    bool open = false;
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
      if (open) deflateEnd(&z);
    }
    // The stream ready for a run; false when it cannot be made.
    bool fresh() {
      if (open) return deflateReset(&z) == Z_OK;
      open = deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE) == Z_OK;
      return open;
    }
  };

  // Piece i; left undone when compression fails, or when `stop` is set (looked at before
  // each run).
  void deflatePiece(std::size_t i, Scratch& scratch, const std::atomic<bool>* stop = nullptr) noexcept {
    try {
      const std::size_t begin = i * kPiece, size = std::min(kPiece, size_ - begin);
      const bool last = i + 1 == count();
      std::vector<std::uint8_t>& buffer = scratch.buffer;
      buffer.resize(kPiece);
      const std::uint8_t* data = source_(begin, size, buffer.data());
      LargeVector<std::uint8_t>& out = pieces_[i];
      std::size_t written = 0;
      for (std::size_t fed = 0; fed < size;) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        if (!scratch.fresh()) return;
        z_stream& z = scratch.z;
        const std::size_t run = std::min(kRun, size - fed);
        const bool end = last && fed + run == size;
        out.resize(written + deflateBound(&z, run) + 16);
        z.next_in = const_cast<Bytef*>(data + fed);
        z.avail_in = static_cast<uInt>(run);
        z.next_out = out.data() + written;
        z.avail_out = static_cast<uInt>(out.size() - written);
        const int status = deflate(&z, end ? Z_FINISH : Z_SYNC_FLUSH);
        if (end ? status != Z_STREAM_END : status != Z_OK || z.avail_in != 0) return;
        written += z.total_out;
        fed += run;
      }
      out.resize(written);
      adlers_[i] = libdeflate_adler32(1, data, size);
      done_[i] = 1;
    } catch (...) {
      // Out of memory: the run lengths are not to be had.
    }
  }

  // The joined stream's size, 0 while a piece is undone.
  std::size_t streamSize() const {
    if (std::find(done_.begin(), done_.end(), 0) != done_.end()) return 0;
    std::size_t total = 2 + 4;
    for (const auto& piece : pieces_) total += piece.size();
    return total;
  }

  // The stream in its parts, the pieces moved into it; empty while a piece is undone.
  ZlibParts stream() && {
    if (streamSize() == 0) return {};
    ZlibParts stream;
    stream.append({0x78, 0x01});  // deflate, 32 KiB window, fastest
    for (auto& piece : pieces_) stream.append(std::move(piece));
    stream.append(adler32Bytes(joinedAdler32(adlers_, size_, kPiece)));
    return stream;
  }

 private:
  // zlib slides its window once a stream reaches 2 x 32 KiB less 262 bytes. The bytes
  // depend on the runs alone: a piece, a few runs, is what one thread takes at a time.
  static constexpr std::size_t kRun = 60 * 1024, kPiece = 4 * kRun;
  const std::size_t size_;
  const PieceSource source_;
  std::vector<LargeVector<std::uint8_t>> pieces_;
  std::vector<std::uint32_t> adlers_;
  std::vector<char> done_;
};

// The run-length stream on all threads; empty when compression failed.
ZlibParts deflateRunLengths(std::size_t size, const PieceSource& source) {
  RunLengthPieces runs(size, source);
#pragma omp parallel
  {
    RunLengthPieces::Scratch scratch;
#pragma omp for schedule(dynamic)
    for (std::size_t i = 0; i < runs.count(); ++i) runs.deflatePiece(i, scratch);
  }
  return std::move(runs).stream();
}

// Bands of rows that tell the two compressors apart, spread over the picture: about a
// sixteenth of a large one. Pictures of fewer rows than twice the bands are tried whole.
constexpr std::size_t kBands = 8, kBandLines = 16;

LargeVector<std::uint8_t> sampleRows(const Scanlines& scanlines) {
  const std::size_t lineBytes = scanlines.lineBytes(), lines = scanlines.size() / lineBytes;
  const std::size_t bandBytes = kBandLines * lineBytes;
  LargeVector<std::uint8_t> sample(kBands * bandBytes);
  qv::FirstFailure failure;
#pragma omp parallel for
  for (std::size_t b = 0; b < kBands; ++b) {
    failure.run([&] {
      const std::size_t first = (lines - kBandLines) * (2 * b + 1) / (2 * kBands);
      scanlines.copy(first * lineBytes, bandBytes, sample.data() + b * bandBytes);
    });
  }
  failure.rethrow();
  return sample;
}

// libdeflate at `level` (in pieces), or zlib's run-length deflate where that is smaller:
// tried on the whole image from level 9 up and for small images, else on a sample of
// rows. Empty when compression failed.
ZlibParts deflateWhole(const Scanlines& scanlines, int level) {
  const std::size_t size = scanlines.size();
  const PieceSource filtered = [&scanlines](std::size_t begin, std::size_t n, std::uint8_t* buffer) {
    scanlines.copy(begin, n, buffer);
    return static_cast<const std::uint8_t*>(buffer);
  };
  if (level == 0 || level >= 9 || size / scanlines.lineBytes() <= 2 * kBands * kBandLines) {
    // Deflated whole, or twice: the scanlines are made once.
    LargeVector<std::uint8_t> data(size);
    qv::FirstFailure failure;
#pragma omp parallel for schedule(static)
    for (std::size_t at = 0; at < size; at += kDeflatePiece) {
      failure.run([&] { scanlines.copy(at, std::min(kDeflatePiece, size - at), data.data() + at); });
    }
    failure.rethrow();
    if (level == 0) return ZlibParts(zlibStream(data.data(), size, 0));
    ZlibParts stream, runs;
    if (size > kDeflatePiece) {
      // Both in pieces on every thread, one after the other.
      runs = deflateRunLengths(size, heldPieces(data.data()));
      stream = zlibPartsInPieces(size, heldPieces(data.data()), level);
    } else {
      // One piece each: side by side.
#pragma omp parallel sections num_threads(2)
      {
#pragma omp section
        stream = ZlibParts(zlibStream(data.data(), size, level));
#pragma omp section
        runs = deflateRunLengths(size, heldPieces(data.data()));
      }
    }
    return std::move(!runs.empty() && runs.size() < stream.size() ? runs : stream);
  }
  // libdeflate's trial on the sample is one thread's work. The other threads meanwhile
  // deflate the sample's run lengths and go on to the whole image's, which they drop as
  // soon as the trial and the sample together prefer libdeflate. The image's scanlines
  // are made a piece at a time by whichever thread deflates the piece.
  const LargeVector<std::uint8_t> sample = sampleRows(scanlines);
  RunLengthPieces sampleRuns(sample.size(), heldPieces(sample.data())), wholeRuns(size, filtered);
  const std::size_t tasks = sampleRuns.count() + wholeRuns.count();
  std::atomic<std::size_t> next{0}, pending{sampleRuns.count() + 1};
  std::atomic<bool> preferDeflate{false};
  std::size_t trial = 0;
  qv::FirstFailure failure;
  // Called once the trial and once each of the sample's pieces is done: the last decides.
  const auto settle = [&] {
    if (pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::size_t runs = sampleRuns.streamSize();
    if (!(runs > 0 && runs < trial)) preferDeflate.store(true);
  };
#pragma omp parallel
  {
    RunLengthPieces::Scratch scratch;
    if (omp_get_thread_num() == 0) {
      failure.run([&] { trial = zlibStream(sample.data(), sample.size(), level).size(); });
      settle();
    }
    for (std::size_t i = 0; !preferDeflate.load() && (i = next.fetch_add(1)) < tasks;) {
      if (i < sampleRuns.count()) {
        sampleRuns.deflatePiece(i, scratch);
        settle();
      } else {
        wholeRuns.deflatePiece(i - sampleRuns.count(), scratch, &preferDeflate);
      }
    }
  }
  failure.rethrow();
  ZlibParts runs;
  if (!preferDeflate) runs = std::move(wholeRuns).stream();
  return runs.empty() ? zlibPartsInPieces(size, filtered, level) : std::move(runs);
}

void put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(std::vector<std::uint8_t>* out, const char type[4], const std::uint8_t* data, std::size_t n) {
  put32(out, static_cast<std::uint32_t>(n));
  const std::size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data, data + n);
  put32(out, libdeflate_crc32(0, out->data() + start, n + 4));
}

// The stream as IDAT chunks of `size` bytes (the last the rest), taken from its parts.
void idatChunks(std::vector<std::uint8_t>* out, const ZlibParts& stream, std::size_t size) {
  const auto& parts = stream.parts();
  std::size_t part = 0, offset = 0;  // where the next chunk's data begins
  for (std::size_t at = 0; at < stream.size(); at += size) {
    const std::size_t n = std::min(size, stream.size() - at);
    put32(out, static_cast<std::uint32_t>(n));
    const std::size_t start = out->size();
    out->insert(out->end(), {'I', 'D', 'A', 'T'});
    for (std::size_t left = n; left > 0;) {
      const LargeVector<std::uint8_t>& from = parts[part];
      const std::size_t take = std::min(left, from.size() - offset);
      out->insert(out->end(), from.begin() + static_cast<std::ptrdiff_t>(offset),
                  from.begin() + static_cast<std::ptrdiff_t>(offset + take));
      left -= take;
      offset += take;
      if (offset == from.size()) {
        ++part;
        offset = 0;
      }
    }
    put32(out, libdeflate_crc32(0, out->data() + start, n + 4));
  }
}

// Whether an ICC profile is one that PNG readers keep: its header gives its own size,
// the profile signature, and the colour space of the picture.
bool iccFits(const std::vector<std::uint8_t>& icc, bool grey) {
  if (icc.size() < 132) return false;
  return bigEndian32(icc.data()) == icc.size() && std::memcmp(&icc[36], "acsp", 4) == 0 &&
         std::memcmp(&icc[16], grey ? "GRAY" : "RGB ", 4) == 0;
}

}  // namespace

std::vector<unsigned char> encodePng(const Raster& image, int level, std::vector<std::string>* warnings) {
  if (image.width <= 0 || image.height <= 0 || image.width > (1 << 30) || image.height > (1 << 30)) {
    throw ImageError("cannot write PNG: bad image size");
  }
  const ZlibParts stream = deflateWhole(Scanlines(image, level > 0), level);
  if (stream.empty()) throw ImageError("cannot write PNG: compression failed");

  constexpr std::size_t kChunk = 1 << 20;  // IDAT chunks' size
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Every chunk is 12 bytes beyond its data: IHDR's 13, iCCP's name (13) and profile
  // (at most about its size), eXIf, the IDATs and IEND.
  constexpr std::size_t kChunkFrame = 12;
  const std::size_t idats = stream.size() / kChunk + 1;
  std::size_t carriedBytes = 0;
  for (const std::vector<std::uint8_t>& carried : image.pngChunks) carriedBytes += carried.size();
  out.reserve(out.size() + kChunkFrame * (6 + idats) + 9 + 13 + 13 + image.icc.size() + image.exif.size() +
              sizeof kPngXmpKeyword + 4 + image.xmp.size() + carriedBytes + stream.size());
  std::vector<std::uint8_t> header;
  put32(&header, static_cast<std::uint32_t>(image.width));
  put32(&header, static_cast<std::uint32_t>(image.height));
  const std::uint8_t colourType[] = {0, 0, 4, 2, 6};  // grey, grey + alpha, RGB, RGB + alpha
  header.insert(header.end(), {static_cast<std::uint8_t>(image.depth), colourType[image.channels], 0, 0, 0});
  chunk(&out, "IHDR", header.data(), header.size());
  if (!image.icc.empty()) {
    if (iccFits(image.icc, image.isGrey())) {
      std::vector<std::uint8_t> icc = {'I', 'C', 'C', ' ', 'p', 'r', 'o', 'f', 'i', 'l', 'e', 0, 0};
      const LargeVector<std::uint8_t> packed = zlibStream(image.icc.data(), image.icc.size(), 9);
      icc.insert(icc.end(), packed.begin(), packed.end());
      chunk(&out, "iCCP", icc.data(), icc.size());
    } else {
      // A malformed profile would be ignored by readers; the picture is still worth writing.
      if (warnings) warnings->push_back("ICC profile not kept (malformed, or not for this colour space)");
    }
  }
  if (!image.exif.empty()) chunk(&out, "eXIf", image.exif.data(), image.exif.size());
  if (!image.xmp.empty()) {
    // The keyword, uncompressed text, no language and no translated keyword, the packet.
    std::vector<std::uint8_t> text(kPngXmpKeyword, kPngXmpKeyword + sizeof kPngXmpKeyword);
    text.insert(text.end(), {0, 0, 0, 0});
    text.insert(text.end(), image.xmp.begin(), image.xmp.end());
    chunk(&out, "iTXt", text.data(), text.size());
  }
  for (const std::vector<std::uint8_t>& carried : image.pngChunks) out.insert(out.end(), carried.begin(), carried.end());
  if (image.density.known()) {
    // Pixels per metre, or an aspect ratio scaled into 31 bits.
    const Density& d = image.density;
    const bool aspect = d.unit == Density::Unit::kAspect;
    const double scale = aspect ? std::min(1.0, 2147483647.0 / std::max(d.x, d.y)) : 1.0;
    const auto field = [&](double perInch, double v) {
      const double value = aspect ? v * scale : d.unit == Density::Unit::kPerMetre ? v : perInch / 0.0254;
      return static_cast<std::uint32_t>(std::clamp(std::llround(value), 1LL, 2147483647LL));
    };
    std::vector<std::uint8_t> phys;
    put32(&phys, field(d.xPerInch(), d.x));
    put32(&phys, field(d.yPerInch(), d.y));
    phys.push_back(aspect ? 0 : 1);
    chunk(&out, "pHYs", phys.data(), phys.size());
  }
  idatChunks(&out, stream, kChunk);
  chunk(&out, "IEND", nullptr, 0);
  return out;
}

}  // namespace qvcli
