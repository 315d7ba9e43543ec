// Analysis and synthesis of one level.
#include "enhance/filter_stage.h"

#include "enhance/dtcwt_tables.h"
#include "primitives/wavelet_filter.h"

namespace qv {
namespace {

constexpr int kB = WBand::kBorder;

bool sizesFit(const WBand& full, const WBand& ll, const WBand& lh, const WBand& hl, const WBand& hh) {
  const int w = full.width(), h = full.height();
  for (const WBand* b : {&full, &ll, &lh, &hl, &hh}) {
    if (b->border != kB) return false;
  }
  if (w != 2 * ll.width() || h != 2 * ll.height()) return false;
  for (const WBand* b : {&lh, &hl, &hh}) {
    if (b->width() != ll.width() || b->height() != ll.height()) return false;
  }
  return w % 4 == 0 && h % 4 == 0;
}

// Decimating passes with f and g over rows y0 .. y1 - 1 of in into the same rows of
// outF and outG.
void analyseRows(const WBand& in, int y0, int y1, const float* f, const float* g, WBand& outF, WBand& outG) {
  const int n = in.width(), rows = y1 - y0;
  prim::analyseRows10Pair(prim::PlaneView<const float>{in.at(0, y0), in.step(), n, rows}, f, g,
                          prim::PlaneView<float>{outF.at(0, y0), outF.step(), n / 2, rows},
                          prim::PlaneView<float>{outG.at(0, y0), outG.step(), n / 2, rows});
}

// Interpolating pass with g over rows y0 .. y1 - 1 of in into the same rows of out.
void synthesiseRows(const WBand& in, int y0, int y1, const float* g, WBand& out) {
  const int n = in.width(), rows = y1 - y0;
  prim::synthesiseRows10(prim::PlaneView<const float>{in.at(0, y0), in.step(), n, rows}, g,
                         prim::PlaneView<float>{out.at(0, y0), out.step(), 2 * n, rows});
}

}  // namespace

void FilterStage::prepare(int w, int h) {
  if (full_ && full_->width() == w && full_->height() == h) return;
  half_.reset();
  half2_.reset();
  full_.reset();
  const auto uw = static_cast<unsigned>(w), uh = static_cast<unsigned>(h);
  half_ = std::make_unique<WBand>(WBand::kFull, uw / 2, uh);
  half2_ = std::make_unique<WBand>(WBand::kFull, uw / 2, uh);
  full_ = std::make_unique<WBand>(WBand::kFull, uw, uh);
}

int FilterStage::analyse(bool firstLevel, int i, int j, const WBand& in, WBand& ll, WBand& lh, WBand& hl, WBand& hh) {
  if (!sizesFit(in, ll, lh, hl, hh)) return 2;
  const int w = in.width(), h = in.height();
  prepare(w, h);
  if (i < 0 || i > 1 || j < 0 || j > 1) return 4;
  const int set = firstLevel ? 0 : 1;
  const float* r0 = dtcwt::kAnalysis[set][i][0];
  const float* r1 = dtcwt::kAnalysis[set][i][1];
  const float* c0 = dtcwt::kAnalysis[set][j][0];
  const float* c1 = dtcwt::kAnalysis[set][j][1];
  // Only the outputs inside each band are computed: the frames of the subbands are
  // extended afresh before anything reads them. The row pass covers the frame rows that
  // the column pass reads.
  // Both filters of a pass run over each row together (one pass over the input); the
  // column passes run down the columns of the row passes' results.
  const auto columns = [&](const WBand& rowPass, WBand& low, WBand& high) {
    prim::analyseColumns10Pair(rowPass.at(0, 0), rowPass.step(), w / 2, h / 2, c0, c1, low.at(0, 0), low.step(),
                               high.at(0, 0), high.step());
  };
  analyseRows(in, -4, h + 5, r0, r1, *half_, *half2_);
  columns(*half_, ll, lh);
  columns(*half2_, hl, hh);
  return 0;
}

int FilterStage::synthesise(bool firstLevel, int i, int j, const WBand& ll, const WBand& lh, const WBand& hl,
                            const WBand& hh, WBand& out) {
  if (!sizesFit(out, ll, lh, hl, hh)) return 2;
  const int w = out.width(), h = out.height();
  prepare(w, h);
  if (i < 0 || i > 1 || j < 0 || j > 1) return 4;
  const int set = firstLevel ? 0 : 1;
  const float* g0r = dtcwt::synthesisFilter(set, i, 0);
  const float* g1r = dtcwt::synthesisFilter(set, i, 1);
  const float* g0c = dtcwt::synthesisFilter(set, j, 0);
  const float* g1c = dtcwt::synthesisFilter(set, j, 1);
  // Columns of (low, high) into half, down the columns. The row pass reads half columns
  // -2 .. W/2 + 1, so the column pass covers those columns.
  const auto columns = [&](const WBand& low, const WBand& high) {
    prim::synthesiseColumns10Pair(low.at(-2, 0), low.step(), high.at(-2, 0), high.step(), w / 2 + 4, h / 2, g0c, g1c,
                                  half_->at(-2, 0), half_->step());
  };
  columns(ll, lh);
  synthesiseRows(*half_, 0, h, g0r, *full_);
  columns(hl, hh);
  synthesiseRows(*half_, 0, h, g1r, out);
  out.accumulate(*full_);
  return 0;
}

}  // namespace qv
