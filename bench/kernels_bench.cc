// Timings of the hot kernels on tile-sized data, once per instruction set the machine
// has (the last argument: 0 baseline, 1 AVX2, 2 AVX-512).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "primitives/convert.h"
#include "primitives/cpu_features.h"
#include "primitives/filter.h"
#include "primitives/jpeg_block.h"
#include "primitives/jpeg_codec.h"
#include "primitives/morph.h"
#include "primitives/row_sums.h"
#include "primitives/wavelet_filter.h"

namespace {

using qv::prim::Isa;

// Measures single kernels, or small pairs of them, on random data prepared before the timed loop
// starts. Each benchmark first calls useIsa with its argument and returns at once when that fails;
// otherwise the kernels run under the chosen ceiling. Fixed random seeds give every instruction
// set the same input, so the timings can be compared. Only time is measured: no benchmark checks
// its results.
constexpr int kSide = 256;
constexpr int kPad = 8;
// A row is 256 samples plus 8 on either side, 272 in all, so filters that read past the edge of
// the square stay inside the buffer.
constexpr int kStride = kSide + 2 * kPad;

// Runs the benchmark at most at the instruction set of its last argument; skips it
// where the machine lacks that set.
bool useIsa(benchmark::State& state, int arg) {
  const auto isa = static_cast<Isa>(state.range(arg));
  // The comparison relies on the Isa values rising with capability, in the order of the benchmark
  // arguments.
  if (static_cast<int>(isa) > static_cast<int>(qv::prim::machineIsa())) {
    // SkipWithError does not leave the benchmark function, so the caller must return when it gets
    // false.
    state.SkipWithError("instruction set not available");
    return false;
  }
  qv::prim::setIsaCeiling(isa);
  state.SetLabel(qv::prim::isaName(isa));
  return true;
}

// The generator is seeded anew on each call, so equal lengths give equal data.
std::vector<float> floats(std::size_t n) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> v(0.f, 1.f);
  std::vector<float> out(n);
  for (float& f : out) f = v(rng);
  return out;
}

std::vector<std::uint8_t> bytes(std::size_t n) {
  std::mt19937 rng(4);
  std::vector<std::uint8_t> out(n);
  // The remainder is 0..63, so the samples lie in 96..159, around mid-grey.
  for (auto& b : out) b = static_cast<std::uint8_t>(128 + static_cast<int>(rng() % 64) - 32);
  return out;
}

// The forward DCT, quantisation and inverse of a 256 x 256 plane's 1024 blocks, q55.
void BM_CodeBlocks(benchmark::State& state) {
  if (!useIsa(state, 0)) return;
  const std::vector<std::uint8_t> src = bytes(kSide * kSide);
  std::vector<std::uint8_t> dst(src.size());
  unsigned table[64];
  qv::prim::jpegScaleTable(qv::prim::kJpegBaseTables[0], 55, table);
  // The quantiser is built outside the loop, which keeps its set-up cost out of the timing.
  const qv::prim::BlockQuantiser q(table);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qv::prim::codeBlockRange(src.data(), kSide, dst.data(), kSide, 0, kSide / 8, 0, kSide / 8, q));
  }
  // One iteration codes 32 x 32 = 1024 blocks, so the reported rate is in blocks per second.
  state.SetItemsProcessed(state.iterations() * (kSide / 8) * (kSide / 8));
}
// DenseRange includes both ends, so this registers runs for 0, 1 and 2.
BENCHMARK(BM_CodeBlocks)->DenseRange(0, 2);

void BM_Convolve7(benchmark::State& state) {
  if (!useIsa(state, 0)) return;
  const std::vector<float> src = floats(kStride * kStride);
  std::vector<float> dst(src.size());
  // The seven weights add up to 1 and reach three samples to each side, well within the padding of
  // 8.
  const float k[7] = {0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f};
  // Views take their step in bytes: 272 floats make 1088.
  const int step = kStride * static_cast<int>(sizeof(float));
  // Skips 8 padding rows and 8 samples: 8 * 272 + 8 = 2184.
  const std::size_t origin = kPad * kStride + kPad;
  for (auto _ : state) {
    qv::prim::convolveRow7(qv::prim::viewOf(src.data() + origin, step, qv::prim::Size{kSide, kSide}),
                           qv::prim::viewOf(dst.data() + origin, step, qv::prim::Size{kSide, kSide}), k);
    // The column pass reads the source again, not the row pass's output, so neither pass depends
    // on the other's results.
    qv::prim::convolveColumn7(qv::prim::viewOf(src.data() + origin, step, qv::prim::Size{kSide, kSide}),
                              qv::prim::viewOf(dst.data() + origin, step, qv::prim::Size{kSide, kSide}), k);
  }
}
BENCHMARK(BM_Convolve7)->DenseRange(0, 2);

void BM_Max3x3(benchmark::State& state) {
  if (!useIsa(state, 0)) return;
  const std::vector<float> src = floats(kStride * kStride);
  std::vector<float> dst(src.size());
  const int step = kStride * static_cast<int>(sizeof(float));
  const std::size_t origin = kPad * kStride + kPad;
  for (auto _ : state)
    qv::prim::max3x3(qv::prim::viewOf(src.data() + origin, step, qv::prim::Size{kSide, kSide}),
                     qv::prim::viewOf(dst.data() + origin, step, qv::prim::Size{kSide, kSide}));
}
BENCHMARK(BM_Max3x3)->DenseRange(0, 2);

// One analysis pair and one synthesis pass over 256 rows of 256 samples.
void BM_WaveletRows(benchmark::State& state) {
  if (!useIsa(state, 0)) return;
  const std::vector<float> src = floats(kStride * kSide);
  // The synthesis output has rows twice as long as the others, matching its doubled step below.
  // There are no padding rows, as these filters run along rows only.
  std::vector<float> low(kStride * kSide), high(kStride * kSide), full(2 * kStride * kSide);
  const float f[10] = {0.01f, -0.05f, 0.1f, 0.4f, 0.6f, 0.4f, 0.1f, -0.05f, 0.01f, 0.003f};
  for (auto _ : state) {
    // Both filters of the pair use the same ten taps. Each output row holds 128 samples, half of
    // the 256 read.
    qv::prim::analyseRows10Pair(qv::prim::PlaneView<const float>{src.data() + kPad, kStride * 4, kSide, kSide}, f, f,
                                qv::prim::PlaneView<float>{low.data(), kStride * 4, kSide / 2, kSide},
                                qv::prim::PlaneView<float>{high.data(), kStride * 4, kSide / 2, kSide});
    // Synthesis takes its 128 samples per row from the random source, not from the analysis
    // outputs, and writes 256.
    qv::prim::synthesiseRows10(qv::prim::PlaneView<const float>{src.data() + kPad, kStride * 4, kSide / 2, kSide}, f,
                               qv::prim::PlaneView<float>{full.data(), 2 * kStride * 4, kSide, kSide});
  }
}
BENCHMARK(BM_WaveletRows)->DenseRange(0, 2);

void BM_SplitMerge(benchmark::State& state) {
  if (!useIsa(state, 0)) return;
  const std::vector<std::uint8_t> rgb = bytes(3 * kSide * kSide);
  std::vector<std::uint8_t> out(rgb.size());
  std::vector<float> planes(3 * kSide * kSide);
  // The three planes lie one after another in a single buffer, 65536 floats apart.
  const qv::prim::PlaneView<float> p[3] = {{planes.data(), kSide * 4, kSide, kSide},
                                           {planes.data() + kSide * kSide, kSide * 4, kSide, kSide},
                                           {planes.data() + 2 * kSide * kSide, kSide * 4, kSide, kSide}};
  const qv::prim::PlaneView<const float> cp[3] = {p[0], p[1], p[2]};
  for (auto _ : state) {
    // The merge reads the planes that the split has just filled, so one iteration is a full round
    // trip.
    qv::prim::splitC3ToF32(qv::prim::PlaneView<const std::uint8_t>{rgb.data(), 3 * kSide, kSide, kSide}, p);
    qv::prim::mergeF32ToC3(cp, qv::prim::PlaneView<std::uint8_t>{out.data(), 3 * kSide, kSide, kSide});
  }
}
BENCHMARK(BM_SplitMerge)->DenseRange(0, 2);

// The shift averaging's work per window: colour terms, repetition and clamped sums of a
// 4:2:0 YCbCr window of 256 x 256.
void BM_DecodedWindow(benchmark::State& state) {
  if (!useIsa(state, 0)) return;
  const std::vector<std::uint8_t> luma = bytes(kSide * kSide), cb = bytes(kSide * kSide), cr = bytes(kSide * kSide);
  // Room for six rows of 260 samples: the loop below gives the first three to values and the last
  // three to repeated.
  std::vector<std::int16_t> scratch(6 * (kSide + 4));
  std::vector<std::uint16_t> sums(3 * kSide * kSide);
  qv::prim::DecodedWindow w;
  w.luma = {luma.data(), kSide, kSide, kSide};
  // With both chroma factors at 2, only 128 x 128 samples are viewed, though the rows remain 256
  // bytes apart.
  w.cb = {cb.data(), kSide, kSide / 2, kSide / 2};
  w.cr = {cr.data(), kSide, kSide / 2, kSide / 2};
  w.hs = 2;
  w.vs = 2;
  qv::prim::WindowRows rows{};
  for (int k = 0; k < 3; ++k) {
    rows.values[k] = scratch.data() + k * (kSide + 4);
    rows.repeated[k] = scratch.data() + (3 + k) * (kSide + 4);
  }
  for (auto _ : state) {
    // The sums form one view of 768 rows, three planes stacked, with a step of 512 bytes for 256
    // samples of 16 bits. They are not cleared between iterations, so their final values mean
    // nothing.
    qv::prim::addDecodedWindow(w, rows, {sums.data(), 2 * kSide, kSide, 3 * kSide});
    benchmark::DoNotOptimize(sums.data());
  }
}
BENCHMARK(BM_DecodedWindow)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
