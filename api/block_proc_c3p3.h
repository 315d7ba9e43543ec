// BlockProcC3P3: the tile driver. It cuts an interleaved three-channel image into
// overlapping tiles, loads each into three float planes in the working scale
// ((sample + 0.49) / 256 for 8 bits, / 32768 for 16 bits) and cross-fades the processed
// tiles back: horizontally into a full-width strip buffer, vertically into the destination.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "api/qvimorvik30.h"
#include "api/strip_buffer.h"
#include "image/img.h"

namespace qv {

class BlockProcC3P3 {
 public:
  BlockProcC3P3() = default;
  BlockProcC3P3(const BlockProcC3P3&) = delete;
  BlockProcC3P3& operator=(const BlockProcC3P3&) = delete;
  ~BlockProcC3P3();  // releases whatever is held, without guard checks

  // Plans the tile grid, creates the planes and obtains the strip buffer. Returns false
  // when a plane object or the strip record cannot be had, or the strip would not fit an
  // int; throws 100 for missing callbacks or no strip memory, 102/112/113 for plane storage.
  bool setup(int format, const void* src, int srcStep, void* dst, int dstStep, int width,
             int height, int nominalWidth, int nominalHeight, float overlap,
             BufferAllocCallback allocBuffer, BufferFreeCallback freeBuffer, void* userData);

  // Loads the next tile (rows of tiles, left to right); null when done or unloadable.
  GIMG<float>** nextBlock();
  // True when the current tile has a successor in its strip: that one can be loaded
  // (into the other plane set, after swapPlanes) before the current one is written.
  bool moreInStrip() const { return x + tileWidth < width; }
  // Exchanges the planes with the spare set, which setup creates alike.
  void swapPlanes();
  // Loads the tile at (x, y); 0 for an unsupported format.
  int getBlock(int tx, int ty);
  // Writes the current tile back; 0 when refused.
  int setBlock();
  // Releases the strip buffer, then the planes; throws 104 or 103 afterwards when a
  // guard was damaged.
  void clear();

  int format = 0;
  int width = 0;
  int height = 0;
  int tileWidth = 0;
  int tileHeight = 0;
  const unsigned char* src = nullptr;
  unsigned char* dst = nullptr;
  int srcStep = 0;
  int dstStep = 0;
  int advanceX = 0;
  int advanceY = 0;
  int tilesAcross = 0;
  int tilesDown = 0;
  int x = 0;
  int y = 0;
  int doneX = 0;
  int stripBottom = 0;
  GIMG<float>* planes[3] = {nullptr, nullptr, nullptr};
  GIMG<float>* spare[3] = {nullptr, nullptr, nullptr};
  std::unique_ptr<StripBuffer> strip;
  int stripStep = 0;

 private:
  template <typename T>
  void loadTile(int tx, int ty);
  template <typename T>
  void writeTile(int ovX, int validW, int validH);
  template <typename T>
  void flushStrip(int ovY, int validH);

  int bytesPerPixel() const;
  const unsigned char* sourceRow(int r) const;
  // Origin of the next strip of tiles, or -1 after the last one.
  int nextStripY() const;
  // Keeps a copy of every source row still to be read that the coming flush of
  // destination rows [y, y + rows) would overwrite (source and destination overlap).
  void keepSourceRows(int rows);
  void destroyPlanes();
  // Calls f on each of the six plane slots (planes, then spare).
  template <typename F>
  void forEachPlaneSlot(F f) {
    for (GIMG<float>** set : {planes, spare}) {
      for (int k = 0; k < 3; ++k) f(set[k]);
    }
  }

  std::map<int, std::vector<unsigned char>> keptRows_;
  bool started_ = false;
};

}  // namespace qv
