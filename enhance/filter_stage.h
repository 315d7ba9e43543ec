// FilterStage: one level of the separable two-dimensional filter bank, with the work
// bands it reuses while the level size stays. Rows and columns are filtered where the
// bands lie: the column passes run down the columns of the row passes' results, with no
// transposition.
#pragma once

#include <memory>

#include "enhance/wband.h"

namespace qv {

class FilterStage {
 public:
  // Splits `in` (W x H, frame extended) into the four subbands of tree (i, j): rows with
  // tree i's filters, columns with tree j's (run down the columns). 0, or 2 for bad
  // borders or sizes, 4 for a tree index other than 0 or 1.
  int analyse(bool firstLevel, int i, int j, const WBand& in, WBand& ll, WBand& lh, WBand& hl, WBand& hh);
  // Rebuilds `out` (W x H) from four periodically extended subbands of tree (i, j).
  // 0, 2 or 4 as analyse.
  int synthesise(bool firstLevel, int i, int j, const WBand& ll, const WBand& lh, const WBand& hl, const WBand& hh,
                 WBand& out);

 private:
  void prepare(int w, int h);

  std::unique_ptr<WBand> half_;   // W/2 x H
  std::unique_ptr<WBand> half2_;  // W/2 x H
  std::unique_ptr<WBand> full_;   // W x H
};

}  // namespace qv
