// Loops over the rows (or strips) of a plane that run on all threads, or on the calling
// thread alone when it already is one of a parallel loop's: the cells' work on a small
// window inside a loop over windows opens no nested teams.
#pragma once

#include <omp.h>

namespace qvcli {

// work(scratch, i) for i in [0, n); scratch is one thread's working memory, made by
// makeScratch() once per thread.
template <typename MakeScratch, typename Work>
void forEachRow(int n, MakeScratch makeScratch, Work work) {
  if (omp_in_parallel()) {
    auto scratch = makeScratch();
    for (int i = 0; i < n; ++i) work(scratch, i);
    return;
  }
#pragma omp parallel
  {
    auto scratch = makeScratch();
#pragma omp for schedule(static)
    for (int i = 0; i < n; ++i) work(scratch, i);
  }
}

// work(i) for i in [0, n), with no working memory.
template <typename Work>
void forEachRow(int n, Work work) {
  forEachRow(n, [] { return 0; }, [&](int, int i) { work(i); });
}

}  // namespace qvcli
