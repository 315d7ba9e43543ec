// Every instruction-set variant of the kernels gives the plain variant's results bit for
// bit, on random planes whose widths leave vector tails; a difference is reported by the
// kernel's name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "enhance/align_chroma_region.h"
#include "primitives/convert.h"
#include "primitives/cpu_features.h"
#include "primitives/filter.h"
#include "primitives/mask.h"
#include "primitives/morph.h"
#include "primitives/plane_ops.h"
#include "primitives/wavelet_filter.h"
#include "tests/support/isa_ceiling.h"

namespace qv::prim {
namespace {

// 45 columns are 5 vectors of 8 floats and 5 more, or 2 vectors of 16 and 13 more, so both widths
// end in a tail. The margin gives kernels that look at neighbours real samples to read.
constexpr int kW = 45, kH = 13, kMargin = 8;
// 45 + 16 = 61 floats, or 244 bytes, is no multiple of a vector's size, so successive rows start
// at different alignments.
constexpr int kStride = kW + 2 * kMargin;  // floats per row of a padded plane
constexpr int kStep = kStride * static_cast<int>(sizeof(float));
constexpr std::size_t kSamples = static_cast<std::size_t>(kStride) * (kH + 2 * kMargin);
// Index of the first sample inside the margin: 8 rows of 61 and 8 more, 496. Reads up to 8 samples
// away from the region in any direction stay within the vector.
constexpr std::size_t kOrigin = static_cast<std::size_t>(kMargin) * kStride + kMargin;
constexpr Size kRoi{kW, kH};

// The kernels' inputs: padded float planes, and bytes and words to convert.
struct Inputs {
  std::vector<float> a, b;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> words;
  // The plane passed in must have kSamples elements, as a and b do; the pointer returned is the
  // region's top left sample.
  const float* at(const std::vector<float>& p) const { return p.data() + kOrigin; }
};

// The seed is fixed and the draws keep one order, so each run sees the same input. Inserting a
// draw changes every value after it.
Inputs fixture() {
  std::mt19937 rng(11);
  // Reaches below 0 and above 255, so clamping and saturating kernels have work to do at both
  // ends.
  std::uniform_real_distribution<float> value(-40.f, 300.f);
  Inputs in;
  for (std::size_t i = 0; i < kSamples; ++i) {
    in.a.push_back(value(rng));
    in.b.push_back(value(rng));
    in.bytes.push_back(static_cast<std::uint8_t>(rng()));
  }
  for (std::size_t i = 0; i < 3 * kSamples; ++i) in.words.push_back(static_cast<std::uint16_t>(rng()));
  return in;
}

using Output = std::vector<std::uint8_t>;

// The bytes of `rows` rows of `width` samples, `stride` samples apart.
template <typename T>
void keep(Output& out, const T* p, int width, int rows, int stride) {
  // Only the width samples of each row are copied. What lies between the rows is left out, so
  // outputs with different strides can be joined in one vector.
  for (int y = 0; y < rows; ++y) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(p + static_cast<std::ptrdiff_t>(y) * stride);
    out.insert(out.end(), bytes, bytes + width * sizeof(T));
  }
}

// A padded output plane, its samples set to a value no kernel writes.
struct OutPlane {
  // Some kernels below fill just part of the region. The rest keeps this value in every run, so a
  // variant that writes too far within the region differs from the plain one.
  std::vector<float> v = std::vector<float>(kSamples, -7.25f);
  float* at() { return v.data() + kOrigin; }
  // Copies the 45 x 13 region without its margins.
  Output interior() const {
    Output out;
    keep(out, v.data() + kOrigin, kW, kH, kStride);
    return out;
  }
};

const float kKernel7[7] = {0.05f, 0.1f, 0.2f, 0.3f, 0.2f, 0.1f, 0.05f};
// Neither set of ten taps reads the same backwards, so a variant that applied them in the wrong
// direction would give other results.
const float kTaps[10] = {0.01f, -0.05f, 0.1f, 0.4f, 0.6f, 0.4f, 0.1f, -0.05f, 0.01f, 0.003f};
const float kTaps2[10] = {0.003f, 0.02f, -0.1f, 0.3f, -0.5f, 0.5f, -0.3f, 0.1f, -0.02f, 0.004f};

// A plane operation that changes its plane in place, run on a copy of a.
template <typename Op>
Output inPlace(const Inputs& in, Op op) {
  OutPlane p;
  // Copies the margins as well. The kernel changes the copy and the shared input stays as it was,
  // which the next variant relies on.
  p.v = in.a;
  op(p.at());
  return p.interior();
}

// A plane operation from sources into a fresh plane.
template <typename Op>
Output intoPlane(Op op) {
  OutPlane p;
  op(p.at());
  return p.interior();
}

// Reads each row as 15 interleaved pixels of 3 samples, which use the 45 columns exactly. The step
// is in bytes and differs with T: 61 for bytes, 122 for words and 244 for floats.
template <typename T>
Output split(const T* src, int srcStep) {
  OutPlane planes[3];
  const Size size{kW / 3, kH};
  const PlaneView<float> dst[3] = {viewOf(planes[0].at(), kStep, size), viewOf(planes[1].at(), kStep, size),
                                   viewOf(planes[2].at(), kStep, size)};
  splitC3ToF32(viewOf(src, srcStep, size), dst);
  Output out;
  // Each plane is filled for 15 columns only, so just those are kept, one plane after the other.
  for (const OutPlane& p : planes) keep(out, p.v.data() + kOrigin, kW / 3, kH, kStride);
  return out;
}

// The kernel comes in as a callable because its name can be overloaded; T sets the depth of the
// packed result.
template <typename T, typename Merge>
Output merge(const Inputs& in, Merge mergeInto) {
  const Size size{kW, kH};
  // Three different channels are made from two planes. The second is the first moved by one
  // sample, which reads column 45 from the margin, and channels swapped by a variant would show.
  const PlaneView<const float> src[3] = {viewOf(in.at(in.a), kStep, size), viewOf(in.at(in.a) + 1, kStep, size),
                                         viewOf(in.at(in.b), kStep, size)};
  std::vector<T> dst(3 * static_cast<std::size_t>(kW) * kH);
  mergeInto(src, viewOf(dst.data(), 3 * kW * static_cast<int>(sizeof(T)), size));
  Output out;
  keep(out, dst.data(), 3 * kW, kH, 3 * kW);
  return out;
}

// An 8-bit mask from the fixture's bytes: about half of its samples set.
std::vector<std::uint8_t> maskOf(const Inputs& in) {
  std::vector<std::uint8_t> m(in.bytes);
  // The lowest bit decides, so 7 becomes 255 and 8 becomes 0.
  for (std::uint8_t& v : m) v = v & 1 ? 255 : 0;
  return m;
}

// run is a plain function pointer, so the lambdas in the table cannot capture anything. Each must
// build its whole output from the inputs alone, without changing them, or the variants could not
// be compared.
struct Kernel {
  const char* name;
  Output (*run)(const Inputs&);
};

// To cover another kernel, add an entry that returns all it writes as bytes. Sources and
// destinations are passed from their region's first sample, with the margin around them.
const Kernel kKernels[] = {
    {"convolveColumn7",
     [](const Inputs& in) {
       return intoPlane(
           [&](float* o) { convolveColumn7(viewOf(in.at(in.a), kStep, kRoi), viewOf(o, kStep, kRoi), kKernel7); });
     }},
    {"convolveRow7",
     [](const Inputs& in) {
       return intoPlane(
           [&](float* o) { convolveRow7(viewOf(in.at(in.a), kStep, kRoi), viewOf(o, kStep, kRoi), kKernel7); });
     }},
    {"max3x3",
     [](const Inputs& in) {
       return intoPlane([&](float* o) { max3x3(viewOf(in.at(in.a), kStep, kRoi), viewOf(o, kStep, kRoi)); });
     }},
    {"min3x3",
     [](const Inputs& in) {
       return intoPlane([&](float* o) { min3x3(viewOf(in.at(in.a), kStep, kRoi), viewOf(o, kStep, kRoi)); });
     }},
    {"analyseRows10Pair",
     [](const Inputs& in) {
       OutPlane f, g;
       // 44 input columns give 22 outputs in each plane, one for every second sample. Columns 22
       // to 44 of the planes keep their filler.
       analyseRows10Pair(viewOf(in.at(in.a), kStep, Size{kW - 1, kH}), kTaps, kTaps2,
                         viewOf(f.at(), kStep, Size{(kW - 1) / 2, kH}), viewOf(g.at(), kStep, Size{(kW - 1) / 2, kH}));
       // The two results are joined, so a single comparison covers both filters.
       Output out = f.interior();
       const Output more = g.interior();
       out.insert(out.end(), more.begin(), more.end());
       return out;
     }},
    {"synthesiseRows10",
     [](const Inputs& in) {
       return intoPlane([&](float* o) {
         // 22 input columns are spread over 45 output columns; the odd width leaves a last column
         // without a partner.
         synthesiseRows10(viewOf(in.at(in.a), kStep, Size{kW / 2, kH}), kTaps, viewOf(o, kStep, kRoi));
       });
     }},
    {"modulus",
     [](const Inputs& in) {
       return intoPlane([&](float* o) {
         modulus(viewOf(in.at(in.a), kStep, kRoi), viewOf(in.at(in.b), kStep, kRoi), viewOf(o, kStep, kRoi));
       });
     }},
    // Rows -4 .. 12 read, 4 rows out.
    {"analyseColumns10Pair",
     [](const Inputs& in) {
       OutPlane f, g;
       // Works on bare pointers and steps in place of views. Only 4 of the 13 rows compared are
       // written.
       analyseColumns10Pair(in.at(in.a), kStep, kW, 4, kTaps, kTaps2, f.at(), kStep, g.at(), kStep);
       Output out = f.interior();
       const Output more = g.interior();
       out.insert(out.end(), more.begin(), more.end());
       return out;
     }},
    // Rows -2 .. 6 read, 10 rows out.
    {"synthesiseColumns10Pair",
     [](const Inputs& in) {
       return intoPlane([&](float* o) {
         // Each of the 5 input rows yields two output rows, and the last 3 of the 13 rows compared
         // keep their filler.
         synthesiseColumns10Pair(in.at(in.a), kStep, in.at(in.b), kStep, kW, 5, kTaps, kTaps2, o, kStep);
       });
     }},
    {"splitC3ToF32 8-bit", [](const Inputs& in) { return split(in.bytes.data(), kStride); }},
    {"splitC3ToF32 16-bit", [](const Inputs& in) { return split(in.words.data(), 2 * kStride); }},
    {"splitC3ToF32 float", [](const Inputs& in) { return split(in.at(in.a), kStep); }},
    {"mergeF32ToC3Trunc",
     [](const Inputs& in) { return merge<std::uint8_t>(in, [](auto... args) { mergeF32ToC3Trunc(args...); }); }},
    {"mergeF32ToC3 8-bit",
     [](const Inputs& in) {
       // The type of the destination picks the overload, here the 8-bit one.
       return merge<std::uint8_t>(
           in, [](const PlaneView<const float> s[3], const PlaneView<std::uint8_t>& d) { mergeF32ToC3(s, d); });
     }},
    {"mergeF32ToC3 16-bit",
     [](const Inputs& in) {
       return merge<std::uint16_t>(
           in, [](const PlaneView<const float> s[3], const PlaneView<std::uint16_t>& d) { mergeF32ToC3(s, d); });
     }},
    {"set", [](const Inputs&) { return intoPlane([](float* o) { set(3.5f, viewOf(o, kStep, kRoi)); }); }},
    {"mulC", [](const Inputs& in) { return inPlace(in, [](float* p) { mulC(0.37f, viewOf(p, kStep, kRoi)); }); }},
    {"addC", [](const Inputs& in) { return inPlace(in, [](float* p) { addC(-12.1f, viewOf(p, kStep, kRoi)); }); }},
    {"sub",
     [](const Inputs& in) {
       return intoPlane([&](float* o) {
         sub(viewOf(in.at(in.a), kStep, kRoi), viewOf(in.at(in.b), kStep, kRoi), viewOf(o, kStep, kRoi));
       });
     }},
    {"add",
     [](const Inputs& in) {
       return inPlace(in, [&](float* p) { add(viewOf(in.at(in.b), kStep, kRoi), viewOf(p, kStep, kRoi)); });
     }},
    {"mul",
     [](const Inputs& in) {
       return inPlace(in, [&](float* p) { mul(viewOf(in.at(in.b), kStep, kRoi), viewOf(p, kStep, kRoi)); });
     }},
    {"div",
     [](const Inputs& in) {
       return inPlace(in, [&](float* p) { div(viewOf(in.at(in.b), kStep, kRoi), viewOf(p, kStep, kRoi)); });
     }},
    {"absDiff",
     [](const Inputs& in) {
       return intoPlane([&](float* o) {
         absDiff(viewOf(in.at(in.a), kStep, kRoi), viewOf(in.at(in.b), kStep, kRoi), viewOf(o, kStep, kRoi));
       });
     }},
    {"accumulate",
     [](const Inputs& in) {
       // Adds bytes to a float plane. The byte view has a step of 61 because its samples are one
       // byte wide.
       return inPlace(in,
                      [&](float* p) { accumulate(viewOf(in.bytes.data(), kStride, kRoi), viewOf(p, kStep, kRoi)); });
     }},
    {"maxC", [](const Inputs& in) { return inPlace(in, [](float* p) { maxC(17.f, viewOf(p, kStep, kRoi)); }); }},
    {"minC", [](const Inputs& in) { return inPlace(in, [](float* p) { minC(170.f, viewOf(p, kStep, kRoi)); }); }},
    {"clamp",
     [](const Inputs& in) { return inPlace(in, [](float* p) { clamp(0.f, 255.f, viewOf(p, kStep, kRoi)); }); }},
    {"compareLess",
     [](const Inputs& in) {
       // The mask starts at 7, neither 0 nor 255, so a sample that a variant leaves unwritten
       // stands out from the plain result.
       std::vector<std::uint8_t> m(kSamples, 7);
       compareLess(viewOf(in.at(in.a), kStep, kRoi), viewOf(in.at(in.b), kStep, kRoi),
                   viewOf(m.data() + kOrigin, kStride, kRoi));
       Output out;
       keep(out, m.data() + kOrigin, kW, kH, kStride);
       return out;
     }},
    {"compareLessC",
     [](const Inputs& in) {
       std::vector<std::uint8_t> m(kSamples, 7);
       // 130 is halfway between -40 and 300, so about half of the samples fall on each side.
       compareLessC(viewOf(in.at(in.a), kStep, kRoi), 130.f, viewOf(m.data() + kOrigin, kStride, kRoi));
       Output out;
       keep(out, m.data() + kOrigin, kW, kH, kStride);
       return out;
     }},
    {"copyMasked",
     [](const Inputs& in) {
       // The mask is made again from the same bytes in each run, so it is equal for all variants.
       const std::vector<std::uint8_t> m = maskOf(in);
       return inPlace(in, [&](float* p) {
         copyMasked(viewOf(in.at(in.b), kStep, kRoi), viewOf(m.data() + kOrigin, kStride, kRoi),
                    viewOf(p, kStep, kRoi));
       });
     }},
    {"alignChromaRegion",
     [](const Inputs& in) {
       OutPlane best, cb, cr;
       // best starts with the random samples of b, while cb and cr start with the filler.
       best.v = in.b;
       // The luma difference against a copy of itself one row down, so some samples win.
       const AlignPlanes planes{in.at(in.a) + kStride,
                                kStep,
                                in.at(in.a),
                                kStep,
                                in.at(in.b),
                                kStep,
                                in.at(in.a) + 1,
                                kStep,
                                best.at(),
                                kStep,
                                cb.at(),
                                kStep,
                                cr.at(),
                                kStep};
       // AlignPlanes is filled by position, each pointer followed by its step, so the order of the
       // entries above matters.
       alignChromaRegion(planes, 0.8f, kRoi);
       Output out = best.interior();
       for (const OutPlane* p : {&cb, &cr}) {
         const Output more = p->interior();
         out.insert(out.end(), more.begin(), more.end());
       }
       return out;
     }},
};

TEST(IsaVariantsTest, EveryKernelMatchesThePlainCode) {
  const Inputs in = fixture();
  for (const Kernel& kernel : kKernels) {
    Output plain;
    {
      // The ceiling lasts until the end of its block. It has to be gone before the next one is
      // set, so each run stands in a block of its own.
      test::IsaCeiling ceiling(Isa::kBaseline);
      plain = kernel.run(in);
    }
    // Two empty outputs would compare equal, and a kernel that returned nothing would pass
    // unnoticed.
    ASSERT_FALSE(plain.empty()) << kernel.name;
    // Stops at the level this machine has, since instructions beyond it would fault. How much is
    // compared therefore depends on the processor the test runs on.
    for (int isa = 1; isa <= static_cast<int>(machineIsa()); ++isa) {
      Output fast;
      {
        test::IsaCeiling ceiling(static_cast<Isa>(isa));
        fast = kernel.run(in);
      }
      // Compares bytes and not float values, so even 0 and -0 count as different. The check is not
      // fatal, so the remaining kernels and levels still run.
      EXPECT_TRUE(plain == fast) << kernel.name << " differs at " << isaName(static_cast<Isa>(isa));
    }
  }
}

// Float addition depends on its order, so the order of the ten products is part of the result. The
// expected sums are written out here, and the plain level is checked along with the others.
TEST(IsaVariantsTest, AnalysisOfLongRowsSumsTheTapsInOrder) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-1.f, 1.f);
  std::vector<float> row(1200);
  for (float& v : row) v = value(rng);
  const float f[10] = {0.02f, -0.06f, 0.09f, 0.41f, 0.62f, 0.39f, 0.11f, -0.04f, 0.013f, 0.002f};
  // Starting 8 floats in leaves room for the reads on both sides: the first output reaches back to
  // in[-4], and the last, x = 584, reads up to in[1173], element 1181 of 1200.
  const float* in = row.data() + 8;
  const int n = 1171;  // several chunks and a partial one
  for (int isa = 0; isa <= static_cast<int>(machineIsa()); ++isa) {
    test::IsaCeiling ceiling(static_cast<Isa>(isa));
    // The same taps backwards. As f is not symmetric, exchanged filters or outputs would be
    // noticed.
    const float g[10] = {f[9], f[8], f[7], f[6], f[5], f[4], f[3], f[2], f[1], f[0]};
    std::vector<float> outF(n / 2), outG(n / 2);
    // A step of 0 is enough here, because views of a single row never move on to a second one.
    analyseRows10Pair(PlaneView<const float>{in, 0, n, 1}, f, g, PlaneView<float>{outF.data(), 0, n / 2, 1},
                      PlaneView<float>{outG.data(), 0, n / 2, 1});
    for (int x = 0; x < n / 2; ++x) {
      const float* p = in + 2 * x;
      // Tap i multiplies p[5 - i], so f[0] meets the sample 5 to the right of the centre and f[9]
      // the one 4 to the left. The sum is grouped from the left, starting with f[0]; regrouping
      // the terms could change the last bits.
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
