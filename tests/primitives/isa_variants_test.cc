// Every instruction-set variant of the float kernels gives the plain variant's results
// bit for bit, on random planes whose widths leave vector tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/convert.h"
#include "primitives/cpu_features.h"
#include "primitives/filter.h"
#include "primitives/morph.h"
#include "primitives/wavelet_filter.h"
#include "tests/support/isa_ceiling.h"

namespace qv::prim {
namespace {

constexpr int kW = 45, kH = 13, kMargin = 8;
constexpr int kStride = kW + 2 * kMargin;  // floats per row of a padded plane

struct Planes {
  std::vector<float> a, b, out, out2, out3;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> words;
};

Planes fixture() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-40.f, 300.f);
  Planes p;
  const std::size_t n = static_cast<std::size_t>(kStride) * (kH + 2 * kMargin);
  for (std::size_t i = 0; i < n; ++i) {
    p.a.push_back(value(rng));
    p.b.push_back(value(rng));
    p.bytes.push_back(static_cast<std::uint8_t>(rng()));
    p.words.push_back(static_cast<std::uint16_t>(rng()));
  }
  p.out.assign(n, 0.f);
  p.out2.assign(n, 0.f);
  p.out3.assign(n, 0.f);
  p.words.resize(3 * n);
  return p;
}

// Runs every kernel once on p, writing the results into p.
void runAll(Planes& p) {
  const int step = kStride * static_cast<int>(sizeof(float));
  const std::size_t origin = static_cast<std::size_t>(kMargin) * kStride + kMargin;
  const float* a = p.a.data() + origin;
  float* out = p.out.data() + origin;
  const float kernel[7] = {0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f};
  const float taps[10] = {0.01f, -0.05f, 0.1f, 0.4f, 0.6f, 0.4f, 0.1f, -0.05f, 0.01f, 0.003f};
  const float taps2[10] = {0.003f, 0.02f, -0.1f, 0.3f, -0.5f, 0.5f, -0.3f, 0.1f, -0.02f, 0.004f};
  const Size roi{kW, kH};
  float* out2 = p.out2.data() + origin;
  float* out3 = p.out3.data() + origin;
  std::vector<float> acc;
  const auto keep = [&](const float* plane) {
    for (int y = 0; y < kH; ++y) acc.insert(acc.end(), plane + y * kStride, plane + y * kStride + kW);
  };
  ASSERT_EQ(kStsOk, convolveColumn7(a, step, out, step, roi, kernel));
  keep(out);
  ASSERT_EQ(kStsOk, convolveRow7(a, step, out, step, roi, kernel));
  keep(out);
  ASSERT_EQ(kStsOk, max3x3(a, step, out, step, roi));
  keep(out);
  ASSERT_EQ(kStsOk, min3x3(a, step, out, step, roi));
  keep(out);
  for (int y = 0; y < kH; ++y) {
    analyseRow10Pair(a + y * kStride, kW - 1, taps, taps2, out + y * kStride, out2 + y * kStride);
  }
  keep(out);
  keep(out2);
  for (int y = 0; y < kH; ++y) {
    synthesiseRow10(a + y * kStride, kW / 2, taps, out + y * kStride);
    modulusRow(a + y * kStride, p.b.data() + origin + y * kStride, kW, out3 + y * kStride);
  }
  keep(out);
  keep(out3);
  // Column passes: rows -4 .. 12 read, 4 rows out; rows -2 .. 6 read, 10 rows out.
  analyseColumns10Pair(a, step, kW, 4, taps, taps2, out, step, out2, step);
  keep(out);
  keep(out2);
  synthesiseColumns10Pair(a, step, p.b.data() + origin, step, kW, 5, taps, taps2, out, step);
  keep(out);
  p.out = acc;

  // Conversions: split each sample type, merge back with each rounding.
  float* const planes[3] = {p.out2.data(), p.out3.data(), p.b.data()};
  const int steps[3] = {step, step, step};
  std::vector<float> split;
  for (int type = 0; type < 3; ++type) {
    const Size pixels{kStride / 3, kH};
    const int st = type == 0   ? splitC3ToF32(p.bytes.data(), kStride, planes, steps, pixels)
                   : type == 1 ? splitC3ToF32(p.words.data(), 2 * kStride, planes, steps, pixels)
                               : splitC3ToF32(a, step, planes, steps, pixels);
    ASSERT_EQ(kStsOk, st);
    for (float* plane : planes) split.insert(split.end(), plane, plane + kStride * kH);
  }
  const float* const sources[3] = {p.a.data(), p.a.data() + 1, p.a.data() + 2};
  ASSERT_EQ(kStsOk, mergeF32ToC3Trunc(sources, steps, p.bytes.data(), kStride, {kStride / 3, kH}));
  std::vector<std::uint8_t> rounded(p.bytes.size());
  ASSERT_EQ(kStsOk, mergeF32ToC3(sources, steps, rounded.data(), kStride, {kStride / 3, kH}));
  p.bytes.insert(p.bytes.end(), rounded.begin(), rounded.end());
  ASSERT_EQ(kStsOk, mergeF32ToC3(sources, steps, p.words.data(), 2 * kStride, {kStride / 3, kH}));
  p.out.insert(p.out.end(), split.begin(), split.end());
}

bool sameBits(const std::vector<float>& x, const std::vector<float>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
}

TEST(IsaVariantsTest, FloatKernelsAndConversionsMatchThePlainCode) {
  Planes plain = fixture();
  {
    test::IsaCeiling ceiling(Isa::kBaseline);
    runAll(plain);
  }
  for (int isa = 1; isa <= static_cast<int>(machineIsa()); ++isa) {
    SCOPED_TRACE(isaName(static_cast<Isa>(isa)));
    Planes fast = fixture();
    {
      test::IsaCeiling ceiling(static_cast<Isa>(isa));
      runAll(fast);
    }
    EXPECT_TRUE(sameBits(plain.out, fast.out));
    EXPECT_EQ(plain.bytes, fast.bytes);
    EXPECT_EQ(plain.words, fast.words);
  }
}

TEST(IsaVariantsTest, AnalysisOfLongRowsSumsTheTapsInOrder) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-1.f, 1.f);
  std::vector<float> row(1200);
  for (float& v : row) v = value(rng);
  const float f[10] = {0.02f, -0.06f, 0.09f, 0.41f, 0.62f, 0.39f, 0.11f, -0.04f, 0.013f, 0.002f};
  const float* in = row.data() + 8;
  const int n = 1171;  // several chunks and a partial one
  for (int isa = 0; isa <= static_cast<int>(machineIsa()); ++isa) {
    test::IsaCeiling ceiling(static_cast<Isa>(isa));
    const float g[10] = {f[9], f[8], f[7], f[6], f[5], f[4], f[3], f[2], f[1], f[0]};
    std::vector<float> outF(n / 2), outG(n / 2);
    analyseRow10Pair(in, n, f, g, outF.data(), outG.data());
    for (int x = 0; x < n / 2; ++x) {
      const float* p = in + 2 * x;
      const float expectF = f[0] * p[5] + f[1] * p[4] + f[2] * p[3] + f[3] * p[2] + f[4] * p[1] + f[5] * p[0] +
                            f[6] * p[-1] + f[7] * p[-2] + f[8] * p[-3] + f[9] * p[-4];
      const float expectG = g[0] * p[5] + g[1] * p[4] + g[2] * p[3] + g[3] * p[2] + g[4] * p[1] + g[5] * p[0] +
                            g[6] * p[-1] + g[7] * p[-2] + g[8] * p[-3] + g[9] * p[-4];
      ASSERT_EQ(expectF, outF[x]) << isaName(static_cast<Isa>(isa)) << " x " << x;
      ASSERT_EQ(expectG, outG[x]) << isaName(static_cast<Isa>(isa)) << " x " << x;
    }
  }
}

}  // namespace
}  // namespace qv::prim
