// The chroma alignment step, one variant per instruction set.
#include "enhance/align_chroma_region.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "primitives/isa_variants.h"
#include "primitives/plane.h"

namespace qv {
namespace {

QV_KERNEL_BODY void alignRow(const float* __restrict shiftedLuma, const float* __restrict luma,
                             const float* __restrict shiftedCb, const float* __restrict shiftedCr,
                             float* __restrict best, float* __restrict cbOut, float* __restrict crOut, float weight,
                             int n) {
  for (int x = 0; x < n; ++x) {
    const float d = std::fabs(shiftedLuma[x] - luma[x]) * weight;  // as absDiff: q - p is exactly -(p - q)
    const float keep = best[x];
    // Bit selects rather than conditional stores, which the compiler would turn into a
    // branch per pixel.
    const std::uint32_t take = 0u - static_cast<std::uint32_t>(d < keep);
    const auto pick = [take](float yes, float no) {
      return std::bit_cast<float>((std::bit_cast<std::uint32_t>(yes) & take) |
                                  (std::bit_cast<std::uint32_t>(no) & ~take));
    };
    best[x] = pick(d, keep);
    cbOut[x] = pick(shiftedCb[x], cbOut[x]);
    crOut[x] = pick(shiftedCr[x], crOut[x]);
  }
}

QV_KERNEL_BODY void alignRegion(const AlignPlanes& p, float weight, prim::Size region) {
  for (int y = 0; y < region.height; ++y) {
    alignRow(prim::rowAt(p.shiftedLuma, p.shiftedLumaStep, y), prim::rowAt(p.luma, p.lumaStep, y),
             prim::rowAt(p.shiftedCb, p.shiftedCbStep, y), prim::rowAt(p.shiftedCr, p.shiftedCrStep, y),
             prim::rowAt(p.best, p.bestStep, y), prim::rowAt(p.cbOut, p.cbOutStep, y),
             prim::rowAt(p.crOut, p.crOutStep, y), weight, region.width);
  }
}

}  // namespace

QV_ISA_VARIANTS(void, alignChromaRegion, alignRegion, (const AlignPlanes& p, float weight, prim::Size region),
                (p, weight, region))

}  // namespace qv
