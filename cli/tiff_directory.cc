#include "cli/tiff_directory.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qvcli {
namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;
// The first directory has depth 0, so four levels are read in all.
constexpr int kMaxDepth = 3;            // first directory, Exif, interoperability, one spare
constexpr unsigned kMaxEntries = 4096;  // far beyond any real directory

// Bytes per element, and the width of the units whose byte order a file may change.
struct TypeSize {
  // The two differ for RATIONAL: 8 bytes per element, but swapped as two units of 4.
  unsigned element;
  unsigned unit;
};
TypeSize typeSize(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return {1, 1};  // BYTE ASCII SBYTE UNDEFINED
    case 3:
    case 8:
      return {2, 2};  // SHORT SSHORT
    case 4:
    case 9:
    case 11:
    case 13:
      return {4, 4};  // LONG SLONG FLOAT IFD
    case 5:
    case 10:
      return {8, 4};  // RATIONAL SRATIONAL: two LONGs
    case 12:
      return {8, 8};  // DOUBLE
    default:
      // An element size of 0 marks an unknown type; its length cannot be told, so the reader skips
      // the tag.
      return {0, 0};
  }
}

bool isDirectoryPointer(std::uint16_t tag) {
  return tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer;
}

// Tags about pixel layout and storage: they belong to the file that holds the pixels.
bool describesStorage(std::uint16_t tag) {
  switch (tag) {
    case 254:
    case 255:
    case 256:
    case 257:
    case 258:
    case 259:
    case 262:
    case 263:
    case 264:
    case 265:
    case 266:
    case 273:
    case 277:
    case 278:
    case 279:
    case 280:
    case 281:
    case 284:
    case 288:
    case 289:
    case 290:
    case 291:
    case 292:
    case 293:
    case 317:
    case 320:
    case 321:
    case 322:
    case 323:
    case 324:
    case 325:
    case 330:
    case 332:
    case 333:
    case 334:
    case 336:
    case 338:
    case 339:
    case 340:
    case 341:
    case 347:
    case 529:
    case 530:
    case 531:
    case 532:
    case 32997:
    case 34675:
      return true;
    default:
      return tag >= 512 && tag <= 521;  // old-style JPEG and thumbnails
  }
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size, bool bigEndian)
      : data_(data), size_(size), bigEndian_(bigEndian) {}

  // Compares by subtraction, because offset + length could wrap around for large values.
  bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // Neither this nor u32 checks bounds; callers establish them with has first.
  std::uint16_t u16(std::size_t at) const {
    return bigEndian_ ? static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1])
                      : static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t a = u16(at), b = u16(at + 2);
    return bigEndian_ ? a << 16 | b : b << 16 | a;
  }

  TiffDirectory directory(std::uint32_t offset, int depth, std::vector<std::uint32_t>& visited) const {
    TiffDirectory out;
    if (depth > kMaxDepth || !has(offset, 2)) return out;
    // Each directory is read once per tree. This ends pointer loops, and a second pointer to the
    // same directory yields nothing.
    if (std::find(visited.begin(), visited.end(), offset) != visited.end()) return out;
    visited.push_back(offset);
    const unsigned entries = u16(offset);
    // The entry table must fit as a whole, which lets the loop read its fields without further
    // checks.
    if (entries > kMaxEntries || !has(offset + 2ull, 12ull * entries)) return out;
    for (unsigned i = 0; i < entries; ++i) {
      const std::size_t at = offset + 2 + 12 * static_cast<std::size_t>(i);
      TiffTag t;
      t.tag = u16(at);
      t.type = u16(at + 2);
      t.count = u32(at + 4);
      const TypeSize ts = typeSize(t.type);
      if (ts.element == 0) continue;
      const std::uint64_t bytes = static_cast<std::uint64_t>(t.count) * ts.element;
      // Values of up to 4 bytes stand in the entry itself, longer ones at the offset it holds: two
      // SHORTs are inline, one RATIONAL is not.
      const std::uint64_t valueAt = bytes <= 4 ? at + 8 : u32(at + 8);
      // A value outside the file costs only its own tag.
      if (!has(valueAt, bytes)) continue;
      t.value.assign(data_ + valueAt, data_ + valueAt + bytes);
      if (bigEndian_) {
        // Swapping by unit keeps the order of the elements, and for a RATIONAL that of numerator
        // and denominator.
        for (std::size_t k = 0; k < t.value.size(); k += ts.unit) {
          std::reverse(t.value.begin() + k, t.value.begin() + k + ts.unit);
        }
      }
      if (isDirectoryPointer(t.tag)) {
        // The assembly below reads exactly four bytes, so a pointer of another shape is dropped.
        if (t.count != 1 || ts.element != 4) continue;
        // The value is little-endian by now, whatever the file's order, so u32 would be wrong
        // here.
        const std::uint32_t sub = static_cast<std::uint32_t>(t.value[0]) | t.value[1] << 8 | t.value[2] << 16 |
                                  static_cast<std::uint32_t>(t.value[3]) << 24;
        t.directory = directory(sub, depth + 1, visited);
        // A pointer whose directory is unreadable or empty is dropped, as its old offset would
        // mean nothing in a new file.
        if (t.directory.empty()) continue;
        t.pointsToDirectory = true;
      }
      out.push_back(std::move(t));
    }
    // TIFF wants ascending tags. The stable sort keeps duplicates in file order, so the first one
    // survives unique.
    std::stable_sort(out.begin(), out.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    out.erase(std::unique(out.begin(), out.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag == b.tag; }),
              out.end());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  bool bigEndian_;
};

// Appends little-endian directories; offsets count from `origin`, the TIFF header.
class Writer {
 public:
  Writer(std::vector<std::uint8_t>& out, std::size_t origin) : out_(out), origin_(origin) {}

  // Appends one directory with its values and subdirectories and returns its offset. The vector
  // may reallocate while it grows, so positions are kept as indices, never as pointers or
  // iterators.
  std::uint64_t directory(const TiffDirectory& dir) {
    alignToWord();
    const std::size_t at = out_.size();
    // The whole table is reserved before any value is appended, so that it stays contiguous: three
    // tags take 2 + 36 + 4 = 42 bytes.
    out_.resize(at + 2 + 12 * dir.size() + 4, 0);
    put16(at, static_cast<std::uint16_t>(dir.size()));
    for (std::size_t i = 0; i < dir.size(); ++i) {
      const TiffTag& t = dir[i];
      const std::size_t entry = at + 2 + 12 * i;
      put16(entry, t.tag);
      put16(entry + 2, t.type);
      put32(entry + 4, t.count);
      if (t.pointsToDirectory) {
        // The subdirectory is written in full before its offset is stored. The tag's own value,
        // still the offset in the source, is not used.
        put32(entry + 8, static_cast<std::uint32_t>(directory(t.directory)));
      } else if (t.value.size() <= 4) {
        // Short values start at the first byte of the field; the bytes after them are zero from
        // the resize.
        std::copy(t.value.begin(), t.value.end(), out_.begin() + static_cast<std::ptrdiff_t>(entry + 8));
      } else {
        alignToWord();
        put32(entry + 8, static_cast<std::uint32_t>(out_.size() - origin_));
        out_.insert(out_.end(), t.value.begin(), t.value.end());
      }
    }
    return at - origin_;  // the next-directory link stays 0
  }

 private:
  void alignToWord() {
    // TIFF offsets must be even, counted from the header.
    if ((out_.size() - origin_) % 2) out_.push_back(0);
  }
  void put16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v);
    out_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  }

  std::vector<std::uint8_t>& out_;
  std::size_t origin_;
};

}  // namespace

TiffDirectory readFirstDirectory(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return {};
  const bool little = data[0] == 'I' && data[1] == 'I';
  const bool big = data[0] == 'M' && data[1] == 'M';
  if (!little && !big) return {};
  const Reader reader(data, size, big);
  if (reader.u16(2) != 42) return {};  // classic TIFF only
  // Directories chained after the first are not followed.
  std::vector<std::uint32_t> visited;
  return reader.directory(reader.u32(4), 0, visited);
}

TiffDirectory metadataOnly(const TiffDirectory& directory) {
  TiffDirectory out;
  // Only the top level is filtered; Exif and GPS subdirectories are copied whole.
  for (const TiffTag& t : directory) {
    if (!describesStorage(t.tag)) out.push_back(t);
  }
  return out;
}

std::vector<std::uint8_t> exifBlock(const TiffDirectory& directory) {
  if (directory.empty()) return {};
  // Little-endian mark, 42, and offset 8: the directory follows the header directly, since 8 is
  // even and needs no padding.
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  Writer(out, 0).directory(directory);
  return out;
}

TiffDescription describeTiff(const std::uint8_t* data, std::size_t size) {
  constexpr std::uint16_t kXmpTag = 700, kByteType = 1, kUndefinedType = 7;
  TiffDescription d;
  TiffDirectory metadata = metadataOnly(readFirstDirectory(data, size));
  const auto xmp = std::find_if(metadata.begin(), metadata.end(), [](const TiffTag& t) { return t.tag == kXmpTag; });
  if (xmp != metadata.end()) {
    if (xmp->type == kByteType || xmp->type == kUndefinedType) d.xmp = xmp->value;
    metadata.erase(xmp);
  }
  d.exif = exifBlock(metadata);
  return d;
}

bool addToFirstDirectory(std::vector<std::uint8_t>& file, const TiffDirectory& extra) {
  if (extra.empty()) return true;
  // Writer produces little-endian only, so a big-endian file is refused before anything changes.
  if (file.size() < 8 || file[0] != 'I' || file[1] != 'I' || file[2] != 42 || file[3] != 0) return false;
  TiffDirectory merged = readFirstDirectory(file.data(), file.size());
  if (merged.empty()) return false;
  for (const TiffTag& t : extra) {
    // The file's own tags win over those in extra.
    const bool present = std::any_of(merged.begin(), merged.end(), [&](const TiffTag& m) { return m.tag == t.tag; });
    if (!present) merged.push_back(t);
  }
  std::stable_sort(merged.begin(), merged.end(), [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
  const std::size_t oldSize = file.size();
  // The old directory stays in place, unused. Nothing before the old end moves, so the strip or
  // tile offsets among the merged tags remain valid.
  const std::uint64_t at = Writer(file, 0).directory(merged);
  // Offsets have 32 bits. The header is still unchanged here, so cutting off the appended bytes
  // restores the file.
  if (file.size() > std::numeric_limits<std::uint32_t>::max()) {
    file.resize(oldSize);
    return false;
  }
  // Redirecting the header comes last, once the new directory is complete.
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(at >> (8 * i));
  return true;
}

}  // namespace qvcli
