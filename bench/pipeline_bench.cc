// Timings of the artifact-removal core on one tile and of qvMorvikRGB3 on a whole image.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "api/qvimorvik30.h"
#include "enhance/cdtdwt2d_dn_ycbcr.h"
#include "enhance/morvik_rgb.h"
#include "image/img.h"
#include "primitives/cpu_features.h"

namespace {

// QV_ISA=baseline|avx2|avx512 runs the kernels at most at that instruction set. Set from
// main: the library's own choice at load is a static of another file, made in an order
// the static objects of this one do not control.
void chooseIsa() {
  const char* isa = std::getenv("QV_ISA");
  if (!isa) return;
  const std::string name(isa);
  qv::prim::setIsaCeiling(name == "baseline" ? qv::prim::Isa::kBaseline
                          : name == "avx2"   ? qv::prim::Isa::kAvx2
                                             : qv::prim::Isa::kAvx512);
}

void* hostAlloc(int bytes, void*) { return std::malloc(static_cast<std::size_t>(bytes)); }
void hostFree(void* block, void*) { std::free(block); }

// A smooth picture with some noise, like a photograph's content for the codec.
std::vector<std::uint8_t> picture(int w, int h) {
  // The size is widened to size_t before multiplying, so the product isn't formed in int.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  // The fixed seed gives every run and both engines the same noise, so their timings compare on
  // equal pixels.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The remainder plus 20 lies in 20..219 and the noise moves it by at most 12, so v stays
        // in 8..231 and fits a byte without clamping. At x = 37, y = 0, c = 0 the ramp gives 5 and
        // the checker of 37 x 29 pixel fields adds 60: 65 + 20 = 85 before noise.
        const int v = (x * (c + 1) / 7 + y / 5 + (((x / 37) ^ (y / 29)) & 1) * 60) % 200 + 20 + noise(gen);
        px[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(v);
      }
  return px;
}

// Argument 1: 0 = block arithmetic, 1 = the codec.
void BM_ProcTile(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> px = picture(size, size);
  qv::GIMG<float> p0(size, size), p1(size, size), p2(size, size);
  qv::GIMG<float>* const planes[3] = {&p0, &p1, &p2};
  qv::MorvikRGB core;
  core.sampling = qv::prim::JpegSampling::k2x1;
  core.quality = 55;
  core.engine = state.range(1) ? qv::RoundTripEngine::kCodec : qv::RoundTripEngine::kBlocks;
  for (auto _ : state) {
    // The planes are handed to Proc as writable, so they are refilled from px for every iteration,
    // outside the timing; each call then starts from the same pixels.
    state.PauseTiming();
    // Bytes map into the open range 0..1: 0 becomes about 0.0019 and 255 about 0.998.
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) planes[k]->row(y)[x] = (px[(y * size + x) * 3 + k] + 0.49f) / 256.f;
    state.ResumeTiming();
    benchmark::DoNotOptimize(core.Proc(planes));
  }
  state.counters["threads"] = omp_get_max_threads();
  // kIsRate divides the iteration count by the measured time, which leaves out the paused refill.
  state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is measured because the main thread's CPU time would miss work done by other OpenMP
// threads.
BENCHMARK(BM_ProcTile)->Args({256, 0})->Args({256, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: width, height, engine (0 = block arithmetic, 1 = the codec).
void BM_MorvikExport(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  // The export takes no engine argument, so the choice goes through the library's default, which
  // outlives this function.
  qv::setDefaultRoundTripEngine(state.range(2) ? qv::RoundTripEngine::kCodec : qv::RoundTripEngine::kBlocks);
  const std::vector<std::uint8_t> px = picture(w, h);
  std::vector<std::uint8_t> out(px.size());
  // Source and destination are separate buffers with rows of 3 * w bytes and no padding, so the
  // output never becomes the next iteration's input.
  const ImageRequest req = {FormatRGB8, px.data(), 3 * w,     out.data(), 3 * w,   w,
                            h,          0,         hostAlloc, hostFree,   nullptr, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(qvMorvikRGB3(&req, 0.5f, 1.f, 1.f, 1.f, 0.f));
  // Put back to block arithmetic, or the codec chosen here would stay the default for benchmarks
  // that run later.
  qv::setDefaultRoundTripEngine(qv::RoundTripEngine::kBlocks);
  const double mp = static_cast<double>(w) * h / 1e6;
  state.counters["threads"] = omp_get_max_threads();
  // The rate is megapixels per second and kInvert turns it into seconds per megapixel: one
  // iteration of 4000 x 3000 is 12 MP, so 6 s would show as 0.5.
  state.counters["s/MP"] = benchmark::Counter(static_cast<double>(state.iterations()) * mp,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MorvikExport)
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_DenoiseTile(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> px = picture(size, size);
  qv::GIMG<float> p0(size, size), p1(size, size), p2(size, size);
  qv::GIMG<float>* const planes[3] = {&p0, &p1, &p2};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) planes[k]->row(y)[x] = (px[(y * size + x) * 3 + k] + 0.49f) / 256.f;
  for (auto _ : state) {
    // Construction, setup and the floors stand inside the timed loop, so their cost counts towards
    // each tile.
    qv::CDTDWT2dDnYCbCr dn;  // as the pipeline does: one per tile
    dn.setup(size, size, 5);
    dn.lumaFloor = dn.chromaFloor = 0.2f;
    benchmark::DoNotOptimize(dn.denoise(&p0, 0.02f, 0.5f, &p1, &p2, 0.02f, 0.04f, 0.04f, 0.5f));
  }
  state.counters["threads"] = omp_get_max_threads();
}
// The argument is the side of the square tile in pixels.
BENCHMARK(BM_DenoiseTile)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnhanceExport(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const std::vector<std::uint8_t> px = picture(w, h);
  std::vector<std::uint8_t> out(px.size());
  const ImageRequest req = {FormatRGB8, px.data(), 3 * w,     out.data(), 3 * w,   w,
                            h,          0,         hostAlloc, hostFree,   nullptr, nullptr};
  // Every stage on.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        qvEnhJpegRGB(&req, 0.5f, 2, 0.02f, 0.5f, 1.5f, 1.f, 1.5f, 0.02f, 0.04f, 0.04f, 0.5f, 1.f, 0.02f, 1.1f, 0.3f));
  }
  const double mp = static_cast<double>(w) * h / 1e6;
  state.counters["threads"] = omp_get_max_threads();
  state.counters["s/MP"] = benchmark::Counter(static_cast<double>(state.iterations()) * mp,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnhanceExport)->Args({4000, 3000})->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  chooseIsa();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
