// BlockProcC3P3: the tile driver. It cuts an interleaved three-channel image into
// overlapping tiles, loads each into three float planes in the working scale
// ((sample + 0.49) / 256 for 8 bits, / 32768 for 16 bits) and cross-fades the processed
// tiles back: horizontally into a full-width strip buffer, vertically into the destination.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "api/qvimorvik30.h"
#include "api/strip_buffer.h"
#include "api/tile_stage.h"
#include "image/img.h"

namespace qv {

class BlockProcC3P3 {
 public:
  BlockProcC3P3() = default;
  BlockProcC3P3(const BlockProcC3P3&) = delete;
  BlockProcC3P3& operator=(const BlockProcC3P3&) = delete;
  ~BlockProcC3P3();  // releases whatever is held, without guard checks

  // Cuts the request's image into tiles, runs `stage` on each and writes the results
  // back. Strips are cut top to bottom and their tiles left to right; up to `inFlight`
  // tiles go through the stage at once, one per thread (each tile's own parallel loops
  // then run on its thread), each thread taking the next tile in the walk when it is
  // free; a lone tile has every thread. The progress callback is called on this thread
  // once per tile, in order, after the tile is loaded and before it is written back;
  // tiles are written back in order, on this thread. Working memory is one set of
  // planes per tile in flight or finished ahead of its turn (two per thread).
  // Returns 1 when done, 0 when the host cancelled (the destination then holds whole
  // strips only), -1 when a plane object or the strip record cannot be had, the strip
  // would not fit an int or the format is not processed, -2 when the stage refuses a
  // tile. Throws 100 for missing callbacks or no strip memory, 102/112/113 for plane
  // storage, and what the stage throws.
  [[nodiscard]] int run(const ImageRequest& request, const TileStage& stage, int inFlight);

  // Releases the strip buffer, then the planes; throws 104 or 103 afterwards when a
  // guard was damaged.
  void clear();

 private:
  using PlaneSet = std::array<GIMG<float>*, 3>;
  // Where a tile starts: its column and its strip's top row.
  struct TilePlace {
    int x;
    int y;
  };

  // Plans the tile grid, chooses the threads, creates their plane sets and obtains the
  // strip buffer; false as run's -1.
  [[nodiscard]] bool setup(const ImageRequest& request, int inFlight);
  // run with more than one thread; carryOn reports a tile's progress, false to cancel.
  [[nodiscard]] int runPipelined(const std::vector<TilePlace>& walk, const TileStage& stage,
                                 const std::function<bool()>& carryOn);
  // The columns where the tiles of a strip start, left to right.
  std::vector<int> stripColumns() const;
  // Every tile, strips top to bottom and each strip's tiles left to right.
  std::vector<TilePlace> tileWalk() const;
  // Moves the write-back to the next strip; nothing after the last one.
  void nextStrip();
  TileOrigin originAt(TilePlace t) const;
  // Loads the tile at t into `set`; false for an unprocessed format.
  [[nodiscard]] bool getBlock(const PlaneSet& set, TilePlace t);
  // Writes the tile at (tx, y) of the current strip back from `set`; after the strip's
  // last tile, flushes the strip and moves the write-back to the next one. False when
  // refused.
  [[nodiscard]] bool setBlock(const PlaneSet& set, int tx);

  template <typename T>
  void loadTile(const PlaneSet& set, TilePlace t);
  template <typename T>
  void writeTile(const PlaneSet& set, int tx, int ovX, int validW, int validH);
  template <typename T>
  void flushStrip(int ovY, int validH);

  int bytesPerPixel() const;
  const unsigned char* sourceRow(int r) const;
  // The top row of the strip after the one at y, or -1 after the last one.
  int stripAfter(int y) const;
  // The top row of the strip after the one being written back, or -1.
  int nextStripY() const;
  // Keeps a copy of every source row still to be read that the coming flush of
  // destination rows [y, y + rows) would overwrite (source and destination overlap).
  void keepSourceRows(int rows);
  void destroyPlanes();

  int format_ = 0;
  int width_ = 0;
  int height_ = 0;
  int tileWidth_ = 0;
  int tileHeight_ = 0;
  const unsigned char* src_ = nullptr;
  unsigned char* dst_ = nullptr;
  int srcStep_ = 0;
  int dstStep_ = 0;
  int advanceX_ = 0;
  int advanceY_ = 0;
  int tilesAcross_ = 0;
  int tilesDown_ = 0;
  int y_ = 0;            // the top row of the strip being written back
  int doneX_ = 0;        // columns of the strip buffer written so far
  int stripBottom_ = 0;  // the end of the previous strip's rows
  int threads_ = 1;  // threads of the walk
  std::vector<PlaneSet> sets_;
  std::unique_ptr<StripBuffer> strip_;
  int stripStep_ = 0;
  std::map<int, std::vector<unsigned char>> keptRows_;
};

}  // namespace qv
