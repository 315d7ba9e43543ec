// The host code's own costs on a 12-megapixel picture: reading the JPEG history from
// the pixels, keeping a result within cells, and writing PNG. Compare with BM_EnhJpegRGB
// of qv_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "cli/formats.h"
#include "cli/image_file.h"
#include "cli/jpeg_cells.h"
#include "cli/jpeg_history.h"

namespace {

constexpr int kWidth = 4096, kHeight = 3072;

// A smooth picture with texture, saved as JPEG at quality 50 (4:2:0) and decoded (or
// not, where `compressed` is false): 8-bit RGB. Lifted by `lift` levels, a sixth of it
// and more is clipped to white.
std::vector<std::uint8_t> picture(int lift = 0, bool compressed = true) {
  qvcli::Raster r;
  r.width = kWidth;
  r.height = kHeight;
  r.channels = 3;
  r.allocate();
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = (x * (c + 1) / 31 + y / 17) % 200 + 20 + lift + noise(random);
        r.narrow[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] = static_cast<std::uint8_t>(std::min(v, 255));
      }
  if (!compressed) return std::vector<std::uint8_t>(r.narrow.begin(), r.narrow.end());
  const qvcli::Raster decoded = qvcli::decodeJpeg(qvcli::encodeJpeg(r, 50, true));
  return std::vector<std::uint8_t>(decoded.narrow.begin(), decoded.narrow.end());
}

// Arg 0: the JPEG's decode; 1: the picture never compressed, a sixth of it clipped, where
// every reading is tried (the grid among all 64 phases, the cells' centres).
void BM_ReadJpegHistory(benchmark::State& state) {
  const std::vector<std::uint8_t> rgb = state.range(0) == 0 ? picture() : picture(60, false);
  qvcli::PixelView view;
  view.data = rgb.data();
  view.width = kWidth;
  view.height = kHeight;
  view.rowSamples = 3 * kWidth;
  for (auto _ : state) benchmark::DoNotOptimize(qvcli::readJpegHistory(view));
}
BENCHMARK(BM_ReadJpegHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Cells from pixels, and keeping the picture within them; with the argument, a picture of
// which part is clipped to white, where the cells are refined.
void BM_CellsFromPixels(benchmark::State& state) {
  std::vector<std::uint8_t> rgb = picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto cells = qvcli::cellsFromPixels(50, 2, true, 0, 0, false, rgb.data(), kWidth, kHeight);
    qvcli::projectOntoCells(*cells, rgb.data(), 0.5f);
  }
}
BENCHMARK(BM_CellsFromPixels)->Arg(0)->Arg(60)->Unit(benchmark::kMillisecond);

// The decoded picture as the host's image.
qvcli::Raster decodedPicture() {
  qvcli::Raster r;
  r.width = kWidth;
  r.height = kHeight;
  r.channels = 3;
  r.allocate();
  const std::vector<std::uint8_t> rgb = picture();
  std::copy(rgb.begin(), rgb.end(), r.narrow.begin());
  return r;
}

// The PNG writer at its default effort and at the fastest, on the decoded picture.
void BM_EncodePng(benchmark::State& state) {
  const qvcli::Raster r = decodedPicture();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = qvcli::encodePng(r, static_cast<int>(state.range(0))).size();
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_EncodePng)->Arg(qvcli::kDefaultPngCompression)->Arg(1)->Unit(benchmark::kMillisecond);

// The PNG reader on the writer's default PNG of the decoded picture.
void BM_DecodePng(benchmark::State& state) {
  const std::vector<unsigned char> png = qvcli::encodePng(decodedPicture());
  for (auto _ : state) benchmark::DoNotOptimize(qvcli::decodePng(png).narrow.data());
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
