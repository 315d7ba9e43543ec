// The tile driver: loading tiles into float planes and cross-fading them back.
#include "api/block_proc_c3p3.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include <omp.h>

#include "api/blend_ramp.h"
#include "api/split_axis.h"
#include "enhance/first_failure.h"
#include "primitives/convert.h"
#include "primitives/float_mode.h"
#include "primitives/plane_ops.h"
#include "primitives/rows.h"

namespace qv {
namespace {

template <typename T>
struct SampleTraits;
template <>
struct SampleTraits<std::uint8_t> {
  static constexpr float kScale = 256.f;
  static constexpr float kMax = 255.f;
};
template <>
struct SampleTraits<std::uint16_t> {
  static constexpr float kScale = 32768.f;
  static constexpr float kMax = 65535.f;
};

// Formats 3, 6 and 8 have 16-bit samples; only 1 and 3 are processed.
int bytesPerSample(int format) { return format == 3 || format == 6 || format == 8 ? 2 : 1; }

template <typename T>
T* sampleRow(unsigned char* base, int step, int r) {
  return prim::rowAt(reinterpret_cast<T*>(base), step, r);
}

}  // namespace

BlockProcC3P3::~BlockProcC3P3() {
  strip_.reset();
  for (PlaneSet& set : sets_) {
    for (GIMG<float>*& p : set) {
      // A damaged guard row cannot be reported from here; that plane's storage stays.
      try {
        delete p;
      } catch (...) {
      }
      p = nullptr;
    }
  }
}

bool BlockProcC3P3::setup(const ImageRequest& request, int inFlight) {
  format_ = request.pixelFormat;
  src_ = static_cast<const unsigned char*>(request.srcPixels);
  dst_ = static_cast<unsigned char*>(request.dstPixels);
  srcStep_ = request.srcStep;
  dstStep_ = request.dstStep;
  width_ = request.width;
  height_ = request.height;
  const AxisSplit across = splitAxis(width_, kTileSize, kTileOverlap);
  const AxisSplit down = splitAxis(height_, kTileSize, kTileOverlap);
  tileWidth_ = across.tile;
  advanceX_ = across.advance;
  tilesAcross_ = across.count;
  tileHeight_ = down.tile;
  advanceY_ = down.advance;
  tilesDown_ = down.count;

  destroyPlanes();
  // No more threads than tiles; with several, two plane sets a thread (no more than
  // tiles), so that a tile finished early waits for those ahead of it without its thread.
  const int tiles = tilesAcross_ * tilesDown_;
  threads_ = std::min(inFlight, tiles);
  sets_.assign(static_cast<std::size_t>(threads_ == 1 ? 1 : std::min(2 * threads_, tiles)),
               PlaneSet{nullptr, nullptr, nullptr});
  for (PlaneSet& set : sets_) {
    for (GIMG<float>*& p : set) {
      if (!(p = new (std::nothrow) GIMG<float>(tileWidth_, tileHeight_))) {
        destroyPlanes();
        return false;
      }
    }
  }

  strip_.reset();
  const std::int64_t step = static_cast<std::int64_t>(3) * bytesPerSample(format_) * width_ / 8 * 8 + 8;
  const std::int64_t size = step * (static_cast<std::int64_t>(tileHeight_) + 1);
  if (size + 1 > INT32_MAX) return false;
  stripStep_ = static_cast<int>(step);
  auto record = std::unique_ptr<StripBuffer>(
      new (std::nothrow) StripBuffer(request.allocBuffer, request.freeBuffer, request.userData));
  if (!record) return false;
  record->obtain(static_cast<int>(size));
  strip_ = std::move(record);

  y_ = doneX_ = stripBottom_ = 0;
  keptRows_.clear();
  return true;
}

int BlockProcC3P3::run(const ImageRequest& request, const TileStage& stage, int inFlight) {
  inFlight = std::max(1, inFlight);
  if (!setup(request, inFlight)) return -1;
  const std::vector<TilePlace> walk = tileWalk();
  const int increment = 10000 / (tilesAcross_ * tilesDown_);
  int done = 0;
  // False when the host cancels. The host may change its callback between tiles; read
  // it afresh each time.
  const auto carryOn = [&] {
    done += increment;
    const ProgressCallback progress = request.progress;
    return !progress || progress(done, 10000, request.userData) != 0;
  };
  if (threads_ == 1) {
    // One tile at a time, with every thread in its own loops.
    for (const TilePlace& t : walk) {
      if (!getBlock(sets_[0], t)) return -1;
      if (!carryOn()) return 0;
      if (!stage(sets_[0].data(), originAt(t))) return -2;
      if (!setBlock(sets_[0], t.x)) return -2;
    }
    return 1;
  }
  return runPipelined(walk, stage, carryOn);
}

int BlockProcC3P3::runPipelined(const std::vector<TilePlace>& walk, const TileStage& stage,
                                const std::function<bool()>& carryOn) {
  // Every thread takes the next tile as soon as it has a plane set, loads it and runs the
  // stage on it; the host's thread also reports the tiles and writes them back, in order
  // (reportAndWrite). With more plane sets than threads, a thread that finishes before
  // the tiles ahead of it goes on with the next one.
  const int tiles = static_cast<int>(walk.size());
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<int> freeSets(sets_.size());
  for (std::size_t i = 0; i < freeSets.size(); ++i) freeSets[i] = static_cast<int>(freeSets.size() - 1 - i);
  std::vector<int> loadedSet(static_cast<std::size_t>(tiles), -1);  // set of a loaded tile
  std::vector<char> processed(static_cast<std::size_t>(tiles), 0);
  int claimed = 0;   // tiles taken
  int reported = 0;  // tiles whose progress the host has had
  int written = 0;   // tiles written back
  int outcome = 1;   // the first of cancellation (0) or refusal (-1, -2) ends the walk
  // Loads read the source; a strip's flush may overwrite it (in place) and changes the
  // kept copies of its rows, so it waits for the loads under way and holds off new ones.
  std::shared_mutex source;
  FirstFailure failure;
  const auto stop = [&](int code) {
    std::lock_guard<std::mutex> lock(mutex);
    if (outcome == 1) outcome = code;
    wake.notify_all();
  };
  // With the lock held: whether the next tile can be reported (it is loaded, and those
  // before it are written back), and whether the next tile can be written back (it is
  // reported and processed).
  const auto canReport = [&] {
    return reported == written && reported < tiles && loadedSet[static_cast<std::size_t>(reported)] >= 0;
  };
  const auto canWrite = [&] { return written < reported && processed[static_cast<std::size_t>(written)]; };
  const auto hostHasWork = [&] { return canReport() || canWrite(); };
  // A tile and a free set to load it into, or false when the walk is over for this thread
  // (the host's thread: also when it has a tile to report or write back).
  const auto claim = [&](bool host, int* tile, int* set) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (outcome != 1 || claimed == tiles) return false;
      if (!freeSets.empty()) break;
      // The host's thread must not sleep on tiles only it can report and write back.
      if (host && hostHasWork()) return false;
      wake.wait(lock);
    }
    *tile = claimed++;
    *set = freeSets.back();
    freeSets.pop_back();
    return true;
  };
  // On the host's thread, in turn: reports the next tile once it is loaded and those
  // before it are written back, and writes it back once processed. A cancelled walk thus
  // leaves what the strips completed before the tile hold, as one tile at a time does.
  const auto reportAndWrite = [&]() -> void {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      if (outcome != 1) return;
      if (canReport()) {
        ++reported;
        lock.unlock();
        if (!carryOn()) stop(0);
        continue;
      }
      if (canWrite()) {
        const int t = written;
        const int set = loadedSet[static_cast<std::size_t>(t)];
        lock.unlock();
        const TilePlace place = walk[static_cast<std::size_t>(t)];
        std::unique_lock<std::shared_mutex> flushing(source, std::defer_lock);
        if (place.x + tileWidth_ >= width_) flushing.lock();  // a strip's last tile flushes it
        if (!setBlock(sets_[static_cast<std::size_t>(set)], place.x)) return stop(-2);
        if (flushing) flushing.unlock();
        lock.lock();
        ++written;
        freeSets.push_back(set);
        wake.notify_all();
        continue;
      }
      return;
    }
  };
  prim::inLibraryTeam(threads_, [&] {
    const bool host = omp_get_thread_num() == 0;
    failure.run([&] {
      try {
        for (;;) {
          int tile = 0, set = 0;
          if (!claim(host, &tile, &set)) {
            if (!host) return;
            std::unique_lock<std::mutex> lock(mutex);
            if (outcome != 1 || written == tiles) return;
            if (!hostHasWork()) wake.wait(lock);
            lock.unlock();
            reportAndWrite();
            continue;
          }
          const PlaneSet& planes = sets_[static_cast<std::size_t>(set)];
          const TilePlace place = walk[static_cast<std::size_t>(tile)];
          bool loaded = false;
          {
            const std::shared_lock<std::shared_mutex> reading(source);
            loaded = getBlock(planes, place);
          }
          if (!loaded) return stop(-1);
          {
            std::lock_guard<std::mutex> lock(mutex);
            loadedSet[static_cast<std::size_t>(tile)] = set;
            wake.notify_all();
          }
          if (host) reportAndWrite();
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (outcome != 1) return;
          }
          if (!stage(planes.data(), originAt(place))) return stop(-2);
          {
            std::lock_guard<std::mutex> lock(mutex);
            processed[static_cast<std::size_t>(tile)] = 1;
            wake.notify_all();
          }
          if (host) reportAndWrite();
        }
      } catch (...) {
        stop(-2);
        throw;
      }
    });
  });
  failure.rethrow();
  return outcome;
}

std::vector<BlockProcC3P3::TilePlace> BlockProcC3P3::tileWalk() const {
  const std::vector<int> columns = stripColumns();
  std::vector<TilePlace> walk;
  walk.reserve(static_cast<std::size_t>(tilesDown_) * columns.size());
  for (int y = 0; y >= 0; y = stripAfter(y)) {
    for (int x : columns) walk.push_back({x, y});
  }
  return walk;
}

std::vector<int> BlockProcC3P3::stripColumns() const {
  std::vector<int> columns{0};
  for (int x = 0; x + tileWidth_ < width_;) {
    x = x + advanceX_ + tileWidth_ > width_ ? width_ - tileWidth_ : x + advanceX_;
    x = std::max(x, 0);
    columns.push_back(x);
  }
  return columns;
}

void BlockProcC3P3::nextStrip() {
  const int next = nextStripY();
  if (next < 0) return;
  stripBottom_ = std::min(height_, y_ + tileHeight_);
  doneX_ = 0;
  y_ = next;
  // Rows above the new strip are never read again.
  keptRows_.erase(keptRows_.begin(), keptRows_.lower_bound(y_));
}

TileOrigin BlockProcC3P3::originAt(TilePlace t) const {
  TileOrigin o{t.x, t.y, {}};
  o.edges.left = t.x == 0;
  o.edges.top = t.y == 0;
  o.edges.right = t.x + tileWidth_ >= width_;
  o.edges.bottom = t.y + tileHeight_ >= height_;
  return o;
}

int BlockProcC3P3::stripAfter(int y) const {
  if (y + tileHeight_ >= height_) return -1;
  const int next = y + advanceY_ + tileHeight_ > height_ ? height_ - tileHeight_ : y + advanceY_;
  return std::max(next, 0);
}

int BlockProcC3P3::nextStripY() const { return stripAfter(y_); }

int BlockProcC3P3::bytesPerPixel() const { return 3 * bytesPerSample(format_); }

const unsigned char* BlockProcC3P3::sourceRow(int r) const {
  if (!keptRows_.empty()) {
    const auto it = keptRows_.find(r);
    if (it != keptRows_.end()) return it->second.data();
  }
  return src_ + static_cast<std::ptrdiff_t>(r) * srcStep_;
}

bool BlockProcC3P3::getBlock(const PlaneSet& set, TilePlace t) {
  if (format_ == FormatRGB8) {
    loadTile<std::uint8_t>(set, t);
  } else if (format_ == FormatRGB16) {
    loadTile<std::uint16_t>(set, t);
  } else {
    return false;
  }
  return true;
}

template <typename T>
void BlockProcC3P3::loadTile(const PlaneSet& set, TilePlace t) {
  const int tx = t.x, ty = t.y;
  const int right = std::max(0, tileWidth_ + tx - width_);
  const int bottom = std::max(0, tileHeight_ + ty - height_);
  const int validW = tileWidth_ - right;
  const int validH = tileHeight_ - bottom;
  const auto kept = keptRows_.lower_bound(ty);
  if (kept == keptRows_.end() || kept->first >= ty + validH) {
    // Every row from the source: one call for the tile.
    const T* s = reinterpret_cast<const T*>(sourceRow(ty)) + static_cast<std::ptrdiff_t>(3) * tx;
    const prim::PlaneView<float> planes[3] = {{set[0]->row(0), set[0]->step, validW, validH},
                                              {set[1]->row(0), set[1]->step, validW, validH},
                                              {set[2]->row(0), set[2]->step, validW, validH}};
    prim::splitC3ToF32(prim::PlaneView<const T>{s, srcStep_, validW, validH}, planes);
  } else {
    // Some rows are kept copies (the source is being overwritten): a row at a time.
    for (int r = 0; r < validH; ++r) {
      const T* s = reinterpret_cast<const T*>(sourceRow(ty + r)) + static_cast<std::ptrdiff_t>(3) * tx;
      const prim::PlaneView<float> rows[3] = {
          {set[0]->row(r), 0, validW, 1}, {set[1]->row(r), 0, validW, 1}, {set[2]->row(r), 0, validW, 1}};
      prim::splitC3ToF32(prim::PlaneView<const T>{s, 0, validW, 1}, rows);
    }
  }
  const float s = 1.0f / SampleTraits<T>::kScale;
  for (GIMG<float>* p : set) {
    // Beyond the image's right or bottom edge the tile repeats the nearest image pixel.
    for (int r = validH; r < tileHeight_; ++r) {
      std::memcpy(p->row(r), p->row(validH - 1), static_cast<std::size_t>(tileWidth_) * sizeof(float));
    }
    if (right > 0) {
      for (int r = 0; r < tileHeight_; ++r) {
        float* row = p->row(r);
        std::fill(row + validW, row + tileWidth_, row[validW - 1]);
      }
    }
    prim::mulC(s, p->view());
    prim::addC(s * 0.49f, p->view());
  }
}

bool BlockProcC3P3::setBlock(const PlaneSet& set, int tx) {
  const int ovX = doneX_ - tx;
  if (ovX < 0) return false;
  const int validW = std::min(tileWidth_, width_ - tx);
  const int validH = std::min(tileHeight_, height_ - y_);
  if (format_ == FormatRGB8) {
    writeTile<std::uint8_t>(set, tx, ovX, validW, validH);
  } else if (format_ == FormatRGB16) {
    writeTile<std::uint16_t>(set, tx, ovX, validW, validH);
  } else {
    return false;
  }
  if (tx + tileWidth_ >= width_) {
    const int ovY = stripBottom_ - y_;
    if (ovY < 0) return false;
    keepSourceRows(validH);
    if (format_ == FormatRGB8) {
      flushStrip<std::uint8_t>(ovY, validH);
    } else {
      flushStrip<std::uint16_t>(ovY, validH);
    }
    nextStrip();  // the next tile written back starts the next strip
    return true;
  }
  doneX_ = std::min(width_, tx + validW);
  return true;
}

template <typename T>
void BlockProcC3P3::writeTile(const PlaneSet& set, int tx, int ovX, int validW, int validH) {
  const float m = SampleTraits<T>::kScale;
  for (GIMG<float>* p : set) {
    prim::mulC(m, p->view());
  }
  unsigned char* stripData = strip_->data;
  const int step = stripStep_;
  if (ovX > 0) {
    // The strip's columns [tx, tx + ovX) hold the previous tile: fade from it to this one.
    // A band as wide as the overlap: too little work to share among threads.
    const BlendRamp ramp(ovX);
    const float* w = ramp.w.data();
    for (int r = 0; r < validH; ++r) {
      const T* s = sampleRow<T>(stripData, step, r) + static_cast<std::ptrdiff_t>(3) * tx;
      for (int k = 0; k < 3; ++k) {
        float* row = set[static_cast<std::size_t>(k)]->row(r);
        for (int j = 0; j < ovX; ++j) {
          row[j] = row[j] * w[j] + static_cast<float>(s[3 * j + k]) * (1.0f - w[j]);
        }
      }
    }
  }
  const prim::PlaneView<const float> rows[3] = {prim::PlaneView<float>{set[0]->data, set[0]->step, validW, validH},
                                                prim::PlaneView<float>{set[1]->data, set[1]->step, validW, validH},
                                                prim::PlaneView<float>{set[2]->data, set[2]->step, validW, validH}};
  T* out = reinterpret_cast<T*>(stripData) + static_cast<std::ptrdiff_t>(3) * tx;
  prim::mergeF32ToC3(rows, prim::PlaneView<T>{out, step, validW, validH});
}

template <typename T>
void BlockProcC3P3::flushStrip(int ovY, int validH) {
  const BlendRamp ramp(ovY);
  const float* w = ramp.w.data();
  const unsigned char* stripData = strip_->data;
  unsigned char* out = dst_;
  const int sStep = stripStep_;
  const int dStep = dstStep_;
  const int ty = y_;
  const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(3) * width_;
  const float hi = SampleTraits<T>::kMax;
  prim::inLibraryTeam(0, [&] {
#pragma omp for schedule(static)
    for (int i = 0; i < validH; ++i) {
      const T* s = prim::rowAt(reinterpret_cast<const T*>(stripData), sStep, i);
      T* d = sampleRow<T>(out, dStep, ty + i);
      if (i < ovY) {
        const float wi = w[i];
        const float wd = 1.0f - wi;
        for (std::ptrdiff_t j = 0; j < samples; ++j) {
          const float blended = static_cast<float>(s[j]) * wi + static_cast<float>(prim::loadSample(d + j)) * wd;
          prim::storeSample(d + j, static_cast<T>(prim::roundSat(blended, hi)));
        }
      } else {
        std::memcpy(d, s, static_cast<std::size_t>(samples) * sizeof(T));
      }
    }
  });
}

void BlockProcC3P3::keepSourceRows(int rows) {
  const int first = nextStripY();
  if (first < 0 || rows <= 0) return;
  const std::int64_t rowBytes = static_cast<std::int64_t>(width_) * bytesPerPixel();
  const auto addr = [](const unsigned char* p) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
  };
  const std::int64_t dst0 = addr(dst_) + static_cast<std::int64_t>(y_) * dstStep_;
  const std::int64_t dstEnd = dst0 + static_cast<std::int64_t>(rows - 1) * dstStep_ + rowBytes;
  const std::int64_t srcBegin = addr(src_) + static_cast<std::int64_t>(first) * srcStep_;
  const std::int64_t srcEnd = addr(src_) + static_cast<std::int64_t>(height_ - 1) * srcStep_ + rowBytes;
  if (srcEnd <= dst0 || dstEnd <= srcBegin) return;  // the usual case: separate buffers
  for (int r = first; r < height_; ++r) {
    if (keptRows_.count(r)) continue;
    const std::int64_t a = addr(src_) + static_cast<std::int64_t>(r) * srcStep_;
    if (a + rowBytes <= dst0 || a >= dstEnd) continue;
    // A source row is shorter than a destination step, so it can meet at most the two
    // written rows around its start.
    const std::int64_t i0 = (a - dst0) >= 0 ? (a - dst0) / dstStep_ : -1;
    bool hit = false;
    for (std::int64_t i = i0; i <= i0 + 1 && !hit; ++i) {
      if (i < 0 || i >= rows) continue;
      const std::int64_t c = dst0 + i * dstStep_;
      hit = c < a + rowBytes && a < c + rowBytes;
    }
    if (!hit) continue;
    const unsigned char* s = src_ + static_cast<std::ptrdiff_t>(r) * srcStep_;
    keptRows_.emplace(r, std::vector<unsigned char>(s, s + rowBytes));
  }
}

void BlockProcC3P3::destroyPlanes() {
  for (PlaneSet& set : sets_) {
    for (GIMG<float>*& p : set) {
      GIMG<float>* doomed = p;
      p = nullptr;
      delete doomed;
    }
  }
  sets_.clear();
}

void BlockProcC3P3::clear() {
  int failure = 0;
  if (strip_) {
    try {
      strip_->release();
    } catch (int code) {
      failure = code;
    }
    strip_.reset();
  }
  for (PlaneSet& set : sets_) {
    for (GIMG<float>*& p : set) {
      GIMG<float>* doomed = p;
      p = nullptr;
      try {
        delete doomed;
      } catch (int code) {
        if (failure == 0) failure = code;
      }
    }
  }
  sets_.clear();
  keptRows_.clear();
  if (failure != 0) throwCode(failure);
}

}  // namespace qv
