/*
 * Runs the TIFF directory code on byte vectors in memory. One test assembles a big-endian
 * structure by hand, with its offsets worked out in advance, and parses it with
 * readFirstDirectory. The others start from TiffTag values, serialise them with exifBlock and
 * parse the result again, so writer and reader are checked against each other. Expected values are
 * little-endian bytes throughout, whatever the order of the input.
 */
#include "cli/tiff_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvcli {
namespace {

// A big-endian structure built byte by byte.
struct BigEndian {
  // Byte order mark and magic number only; the caller must append the 32-bit offset of the first
  // directory next.
  std::vector<std::uint8_t> bytes = {'M', 'M', 0, 42};
  void u16(unsigned v) { bytes.insert(bytes.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
  void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xFFFF); }
  void entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    u16(tag), u16(type), u32(count), u32(value);
  }
};

// The result points into d, so d must outlive it.
const TiffTag* find(const TiffDirectory& d, std::uint16_t tag) {
  for (const TiffTag& t : d)
    if (t.tag == tag) return &t;
  return nullptr;
}

TEST(TiffDirectory, ReadsBigEndianIntoLittleEndianAndDropsWhatIsOutside) {
  BigEndian b;
  b.u32(8);  // first directory
  b.u16(5);
  b.entry(0x0112, 3, 1, 6u << 16);  // Orientation 6, SHORT left-justified in the field
  b.entry(0x011A, 5, 1, 74);        // XResolution: RATIONAL at offset 74
  b.entry(0x0131, 2, 8, 999999);    // Software: value offset outside the bytes
  b.entry(0x8769, 4, 1, 82);        // Exif directory at 82
  b.entry(0x8825, 4, 1, 8);         // GPS "directory" that loops back to the first
  b.u32(0);
  // 8 header bytes + 2 for the count + 5 entries of 12 + 4 for the next offset = 74, the offset
  // XResolution already names.
  ASSERT_EQ(b.bytes.size(), 74u);
  b.u32(300), b.u32(1);
  ASSERT_EQ(b.bytes.size(), 82u);
  b.u16(1);
  b.entry(0x8769, 4, 1, 82);  // a directory pointing to itself
  b.u32(0);

  const TiffDirectory d = readFirstDirectory(b.bytes.data(), b.bytes.size());
  ASSERT_EQ(d.size(), 2u) << "orientation and resolution only";
  EXPECT_EQ(find(d, 0x0112)->value, (std::vector<std::uint8_t>{6, 0}));
  // 300 is 0x012C, so its little-endian bytes are 44, 1, 0, 0; each half of the rational is
  // swapped on its own.
  EXPECT_EQ(find(d, 0x011A)->value, (std::vector<std::uint8_t>{44, 1, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(find(d, 0x8769), nullptr) << "an empty or looping sub-directory is dropped";

  // Results are ignored: a structure cut at any byte must merely be read without a crash.
  for (std::size_t cut = 0; cut < b.bytes.size(); ++cut) readFirstDirectory(b.bytes.data(), cut);
}

TEST(TiffDirectory, ExifBlockRoundTripsWithSubDirectories) {
  TiffTag make{0x010F, 2, 5, {'c', 'a', 'm', '!', 0}, {}, false};
  TiffTag date{0x9003, 2, 3, {'2', '6', 0}, {}, false};
  // The offset bytes are zero here; the date is found again only if the writer fills in the real
  // offset.
  TiffTag exif{0x8769, 4, 1, {0, 0, 0, 0}, {date}, true};
  TiffTag width{256, 4, 1, {16, 0, 0, 0}, {}, false};
  const std::vector<std::uint8_t> block = exifBlock(metadataOnly({width, make, exif}));
  const TiffDirectory back = readFirstDirectory(block.data(), block.size());
  ASSERT_EQ(back.size(), 2u) << "the storage tag is not metadata";
  EXPECT_EQ(back[0].value, make.value);
  ASSERT_TRUE(back[1].pointsToDirectory);
  ASSERT_EQ(back[1].directory.size(), 1u);
  EXPECT_EQ(back[1].directory[0].value, date.value);
  EXPECT_TRUE(exifBlock({}).empty());
}

TEST(TiffDirectory, AddingToAFileKeepsItsOwnTags) {
  TiffTag width{256, 4, 1, {16, 0, 0, 0}, {}, false};
  TiffTag strips{273, 4, 2, {100, 0, 0, 0, 200, 0, 0, 0}, {}, false};
  std::vector<std::uint8_t> file = exifBlock({width, strips});
  const std::vector<std::uint8_t> original = file;
  TiffTag otherWidth{256, 4, 1, {99, 0, 0, 0}, {}, false};
  TiffTag make{0x010F, 2, 2, {'x', 0}, {}, false};
  ASSERT_TRUE(addToFirstDirectory(file, {otherWidth, make}));
  // The first 8 bytes are left out because the header's directory offset may change.
  EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), file.begin() + 8)) << "earlier bytes stay put";
  const TiffDirectory d = readFirstDirectory(file.data(), file.size());
  ASSERT_EQ(d.size(), 3u);
  // The file's width of 16 wins over the added 99, so only make is new.
  EXPECT_EQ(find(d, 256)->value, width.value);
  EXPECT_EQ(find(d, 273)->value, strips.value);
  EXPECT_EQ(find(d, 0x010F)->value, make.value);

  // The directory offset 8 equals the size, so there is no directory to extend.
  std::vector<std::uint8_t> notTiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
  EXPECT_FALSE(addToFirstDirectory(notTiff, {make}));
  EXPECT_EQ(notTiff.size(), 8u);
}

}  // namespace
}  // namespace qvcli
