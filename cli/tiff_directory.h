// TIFF directories as trees of tags. A TIFF file and an Exif block share one structure
// (a byte-order header and chained directories of 12-byte entries), so the metadata of
// either can be read here and written into the other: the Exif, GPS and interoperability
// sub-directories come along, the tags that describe pixel storage do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvcli {

struct TiffTag {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // little-endian, count elements of the type's size
  std::vector<TiffTag> directory;   // the entries of a sub-directory this tag points to
  bool pointsToDirectory = false;
};
using TiffDirectory = std::vector<TiffTag>;  // ascending tag order

// The first directory of a classic TIFF structure, with its Exif, GPS and
// interoperability sub-directories. Entries of an unknown type, or whose values or
// sub-directories lie outside the bytes, are dropped; a bad header gives an empty
// directory. Never throws on malformed input.
TiffDirectory readFirstDirectory(const std::uint8_t* data, std::size_t size);

// The directory without the tags that describe how pixels are stored (size, samples,
// compression, strips and tiles, colour map, thumbnails, the ICC profile).
TiffDirectory metadataOnly(const TiffDirectory& directory);

// An Exif block (little-endian header, then the directory), or empty for no tags.
std::vector<std::uint8_t> exifBlock(const TiffDirectory& directory);

// Gives the first directory of a little-endian classic TIFF file the tags of `extra` it
// lacks: the merged directory and its values are appended and the header points to it;
// strips and other absolute offsets stay valid. False, with the file unchanged, when the
// file is not such a TIFF or would outgrow 32-bit offsets.
bool addToFirstDirectory(std::vector<std::uint8_t>& file, const TiffDirectory& extra);

// A TIFF file's description as other formats carry it: the XMP packet (tag 700) on its
// own, and the rest of its first directory's metadata (metadataOnly) as an Exif block.
struct TiffDescription {
  std::vector<std::uint8_t> exif;
  std::vector<std::uint8_t> xmp;
};
TiffDescription describeTiff(const std::uint8_t* data, std::size_t size);

}  // namespace qvcli
