// The tile driver: loading tiles into float planes and cross-fading them back.
#include "api/block_proc_c3p3.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "api/blend_ramp.h"
#include "api/split_axis.h"
#include "primitives/convert.h"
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
  return reinterpret_cast<T*>(base + static_cast<std::ptrdiff_t>(r) * step);
}

}  // namespace

BlockProcC3P3::~BlockProcC3P3() {
  strip.reset();
  forEachPlaneSlot([](GIMG<float>*& p) {
    // A damaged guard row cannot be reported from here; that plane's storage stays.
    try {
      delete p;
    } catch (...) {
    }
    p = nullptr;
  });
}

void BlockProcC3P3::swapPlanes() {
  for (int k = 0; k < 3; ++k) std::swap(planes[k], spare[k]);
}

bool BlockProcC3P3::setup(int fmt, const void* source, int sourceStep, void* destination,
                          int destinationStep, int w, int h, int nominalWidth,
                          int nominalHeight, float overlap, BufferAllocCallback allocBuffer,
                          BufferFreeCallback freeBuffer, void* userData) {
  format = fmt;
  src = static_cast<const unsigned char*>(source);
  dst = static_cast<unsigned char*>(destination);
  srcStep = sourceStep;
  dstStep = destinationStep;
  width = w;
  height = h;
  const AxisSplit across = splitAxis(w, nominalWidth, overlap);
  const AxisSplit down = splitAxis(h, nominalHeight, overlap);
  tileWidth = across.tile;
  advanceX = across.advance;
  tilesAcross = across.count;
  tileHeight = down.tile;
  advanceY = down.advance;
  tilesDown = down.count;

  destroyPlanes();
  bool made = true;
  forEachPlaneSlot([&](GIMG<float>*& p) {
    if (made) made = (p = new (std::nothrow) GIMG<float>(tileWidth, tileHeight)) != nullptr;
  });
  if (!made) {
    destroyPlanes();
    return false;
  }

  strip.reset();
  const std::int64_t step = static_cast<std::int64_t>(3) * bytesPerSample(format) * width / 8 * 8 + 8;
  const std::int64_t size = step * (static_cast<std::int64_t>(tileHeight) + 1);
  if (size + 1 > INT32_MAX) return false;
  stripStep = static_cast<int>(step);
  auto record = std::unique_ptr<StripBuffer>(new (std::nothrow) StripBuffer(allocBuffer, freeBuffer, userData));
  if (!record) return false;
  record->obtain(static_cast<int>(size));
  strip = std::move(record);

  x = y = doneX = stripBottom = 0;
  started_ = false;
  keptRows_.clear();
  return true;
}

GIMG<float>** BlockProcC3P3::nextBlock() {
  if (!started_) {
    started_ = true;
    x = y = 0;
  } else if (x + tileWidth < width) {
    x = x + advanceX + tileWidth > width ? width - tileWidth : x + advanceX;
    x = std::max(x, 0);
  } else {
    const int next = nextStripY();
    if (next < 0) return nullptr;
    stripBottom = std::min(height, y + tileHeight);
    x = 0;
    doneX = 0;
    y = next;
    // Rows above the new strip are never read again.
    keptRows_.erase(keptRows_.begin(), keptRows_.lower_bound(y));
  }
  return getBlock(x, y) ? planes : nullptr;
}

int BlockProcC3P3::nextStripY() const {
  if (y + tileHeight >= height) return -1;
  const int next = y + advanceY + tileHeight > height ? height - tileHeight : y + advanceY;
  return std::max(next, 0);
}

int BlockProcC3P3::bytesPerPixel() const { return 3 * bytesPerSample(format); }

const unsigned char* BlockProcC3P3::sourceRow(int r) const {
  if (!keptRows_.empty()) {
    const auto it = keptRows_.find(r);
    if (it != keptRows_.end()) return it->second.data();
  }
  return src + static_cast<std::ptrdiff_t>(r) * srcStep;
}

int BlockProcC3P3::getBlock(int tx, int ty) {
  if (format == FormatRGB8) {
    loadTile<std::uint8_t>(tx, ty);
  } else if (format == FormatRGB16) {
    loadTile<std::uint16_t>(tx, ty);
  } else {
    return 0;
  }
  return 1;
}

template <typename T>
void BlockProcC3P3::loadTile(int tx, int ty) {
  const int right = std::max(0, tileWidth + tx - width);
  const int bottom = std::max(0, tileHeight + ty - height);
  const int validW = tileWidth - right;
  const int validH = tileHeight - bottom;
  for (int r = 0; r < validH; ++r) {
    const T* s = reinterpret_cast<const T*>(sourceRow(ty + r)) + static_cast<std::ptrdiff_t>(3) * tx;
    float* const rows[3] = {planes[0]->row(r), planes[1]->row(r), planes[2]->row(r)};
    const int steps[3] = {0, 0, 0};
    prim::splitC3ToF32(s, 0, rows, steps, {validW, 1});
  }
  const float s = 1.0f / SampleTraits<T>::kScale;
  for (GIMG<float>* p : planes) {
    // Beyond the image's right or bottom edge the tile repeats the nearest image pixel.
    for (int r = validH; r < tileHeight; ++r) {
      std::memcpy(p->row(r), p->row(validH - 1), static_cast<std::size_t>(tileWidth) * sizeof(float));
    }
    if (right > 0) {
      for (int r = 0; r < tileHeight; ++r) {
        float* row = p->row(r);
        std::fill(row + validW, row + tileWidth, row[validW - 1]);
      }
    }
    p->status = prim::mulC(s, p->origin, p->step, {p->roiWidth, p->roiHeight});
    p->status = prim::addC(s * 0.49f, p->origin, p->step, {p->roiWidth, p->roiHeight});
  }
}

int BlockProcC3P3::setBlock() {
  const int ovX = doneX - x;
  if (ovX < 0) return 0;
  const int validW = std::min(tileWidth, width - x);
  const int validH = std::min(tileHeight, height - y);
  if (format == FormatRGB8) {
    writeTile<std::uint8_t>(ovX, validW, validH);
  } else if (format == FormatRGB16) {
    writeTile<std::uint16_t>(ovX, validW, validH);
  } else {
    return 0;
  }
  if (x + tileWidth >= width) {
    const int ovY = stripBottom - y;
    if (ovY < 0) return 0;
    keepSourceRows(validH);
    if (format == FormatRGB8) {
      flushStrip<std::uint8_t>(ovY, validH);
    } else {
      flushStrip<std::uint16_t>(ovY, validH);
    }
  }
  doneX = std::min(width, x + validW);
  return 1;
}

template <typename T>
void BlockProcC3P3::writeTile(int ovX, int validW, int validH) {
  const float m = SampleTraits<T>::kScale;
  for (GIMG<float>* p : planes) {
    p->status = prim::mulC(m, p->origin, p->step, {p->roiWidth, p->roiHeight});
  }
  unsigned char* stripData = strip->data;
  const int step = stripStep;
  const int tx = x;
  GIMG<float>* const* pl = planes;
  if (ovX > 0) {
    // The strip's columns [x, x + ovX) hold the previous tile: fade from it to this one.
    const BlendRamp ramp(ovX);
    const float* w = ramp.w.data();
#pragma omp parallel for schedule(static)
    for (int r = 0; r < validH; ++r) {
      const T* s = sampleRow<T>(stripData, step, r) + static_cast<std::ptrdiff_t>(3) * tx;
      for (int k = 0; k < 3; ++k) {
        float* row = pl[k]->row(r);
        for (int j = 0; j < ovX; ++j) {
          row[j] = row[j] * w[j] + static_cast<float>(s[3 * j + k]) * (1.0f - w[j]);
        }
      }
    }
  }
  const float* const rows[3] = {planes[0]->data, planes[1]->data, planes[2]->data};
  const int steps[3] = {planes[0]->step, planes[1]->step, planes[2]->step};
  T* out = reinterpret_cast<T*>(stripData) + static_cast<std::ptrdiff_t>(3) * tx;
  prim::mergeF32ToC3(rows, steps, out, step, {validW, validH});
}

template <typename T>
void BlockProcC3P3::flushStrip(int ovY, int validH) {
  const BlendRamp ramp(ovY);
  const float* w = ramp.w.data();
  const unsigned char* stripData = strip->data;
  unsigned char* out = dst;
  const int sStep = stripStep;
  const int dStep = dstStep;
  const int ty = y;
  const std::ptrdiff_t samples = static_cast<std::ptrdiff_t>(3) * width;
  const float hi = SampleTraits<T>::kMax;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < validH; ++i) {
    const T* s = reinterpret_cast<const T*>(stripData + static_cast<std::ptrdiff_t>(i) * sStep);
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
}

void BlockProcC3P3::keepSourceRows(int rows) {
  const int first = nextStripY();
  if (first < 0 || rows <= 0) return;
  const std::int64_t rowBytes = static_cast<std::int64_t>(width) * bytesPerPixel();
  const auto addr = [](const unsigned char* p) { return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p)); };
  const std::int64_t dst0 = addr(dst) + static_cast<std::int64_t>(y) * dstStep;
  const std::int64_t dstEnd = dst0 + static_cast<std::int64_t>(rows - 1) * dstStep + rowBytes;
  const std::int64_t srcBegin = addr(src) + static_cast<std::int64_t>(first) * srcStep;
  const std::int64_t srcEnd = addr(src) + static_cast<std::int64_t>(height - 1) * srcStep + rowBytes;
  if (srcEnd <= dst0 || dstEnd <= srcBegin) return;  // the usual case: separate buffers
  for (int r = first; r < height; ++r) {
    if (keptRows_.count(r)) continue;
    const std::int64_t a = addr(src) + static_cast<std::int64_t>(r) * srcStep;
    if (a + rowBytes <= dst0 || a >= dstEnd) continue;
    // A source row is shorter than a destination step, so it can meet at most the two
    // written rows around its start.
    const std::int64_t i0 = (a - dst0) >= 0 ? (a - dst0) / dstStep : -1;
    bool hit = false;
    for (std::int64_t i = i0; i <= i0 + 1 && !hit; ++i) {
      if (i < 0 || i >= rows) continue;
      const std::int64_t c = dst0 + i * dstStep;
      hit = c < a + rowBytes && a < c + rowBytes;
    }
    if (!hit) continue;
    const unsigned char* s = src + static_cast<std::ptrdiff_t>(r) * srcStep;
    keptRows_.emplace(r, std::vector<unsigned char>(s, s + rowBytes));
  }
}

void BlockProcC3P3::destroyPlanes() {
  forEachPlaneSlot([](GIMG<float>*& p) {
    GIMG<float>* doomed = p;
    p = nullptr;
    delete doomed;
  });
}

void BlockProcC3P3::clear() {
  int failure = 0;
  if (strip) {
    try {
      strip->release();
    } catch (int code) {
      failure = code;
    }
    strip.reset();
  }
  forEachPlaneSlot([&](GIMG<float>*& p) {
    GIMG<float>* doomed = p;
    p = nullptr;
    try {
      delete doomed;
    } catch (int code) {
      if (failure == 0) failure = code;
    }
  });
  keptRows_.clear();
  if (failure != 0) throwCode(failure);
}

}  // namespace qv
