// The plane allocator and general heap. Built twice: plain for the shipped library, and
// with QV_ALLOCATION_HOOKS for the tests, where every request is counted and can be made
// to fail.
#include "primitives/plane_alloc.h"

#include <cstdint>
#include <cstdlib>

#ifdef QV_ALLOCATION_HOOKS
#include <atomic>
#endif

#include "primitives/block_reuse.h"

namespace qv::prim {
namespace {

#ifdef QV_ALLOCATION_HOOKS
// skip counts the requests still to let through and count the failures still to deliver. Relaxed
// atomics are enough because the counters guard no other data.
struct FaultPlan {
  std::atomic<int> skip{0};
  std::atomic<int> count{0};

  // True when this allocation is to fail.
  bool take() {
    // An idle plan returns before touching skip. With skip 2 and count 1, the first two calls
    // succeed, the third fails and brings count to 0, and later calls stop here.
    if (count.load(std::memory_order_relaxed) <= 0) return false;
    if (skip.fetch_sub(1, std::memory_order_relaxed) > 0) return false;
    // The old value is tested again because several threads may pass the first check together;
    // only as many as count allowed get true.
    return count.fetch_sub(1, std::memory_order_relaxed) > 0;
  }
  void set(int s, int c) {
    skip.store(s, std::memory_order_relaxed);
    count.store(c, std::memory_order_relaxed);
  }
};

FaultPlan planeFaults;
FaultPlan heapFaults;
std::atomic<long> live{0};
std::atomic<long> planeCount{0};
std::atomic<long> heapCount{0};

void countPlaneRequest() { planeCount.fetch_add(1, std::memory_order_relaxed); }
bool planeFaultDue() { return planeFaults.take(); }
void countHeapRequest() { heapCount.fetch_add(1, std::memory_order_relaxed); }
bool heapFaultDue() { return heapFaults.take(); }
// Hands the block back so that it can wrap an allocation. A null adds nothing to live, which keeps
// the balance right after a failed request.
void* counted(void* block) {
  if (block) live.fetch_add(1, std::memory_order_relaxed);
  return block;
}
void released(void* block) {
  if (block) live.fetch_sub(1, std::memory_order_relaxed);
}
#else
// Empty twins of the counting functions let the allocators below share one body in both builds.
void countPlaneRequest() {}
constexpr bool planeFaultDue() { return false; }
void countHeapRequest() {}
constexpr bool heapFaultDue() { return false; }
void* counted(void* block) { return block; }
void released(void*) {}
#endif

}  // namespace

int planeStep(int rowBytes, int rows) {
  if (rowBytes <= 0 || rows <= 0) return 0;
  // The sum is 64-bit because rowBytes + 31 can pass the int range. 100 bytes give 131 / 32 * 32 =
  // 128; 2147483647 would give 2147483648, which is reported as 0.
  const std::int64_t step = (static_cast<std::int64_t>(rowBytes) + 31) / 32 * 32;
  return step > INT32_MAX ? 0 : static_cast<int>(step);
}

void* planeAlloc(int rowBytes, int rows, int* step) {
  const int s = planeStep(rowBytes, rows);
  if (step) *step = s;
  countPlaneRequest();
  // A refused size short-circuits the test, so it is counted as a request but uses up none of the
  // planned failures.
  if (s == 0 || planeFaultDue()) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(s) * static_cast<std::size_t>(rows);
  return counted(scratchAlloc(bytes));  // bytes is a multiple of 32
}

void planeFree(void* block) {
  released(block);
  scratchFree(block);
}

void* heapAlloc(std::size_t bytes) {
  countHeapRequest();
  if (heapFaultDue()) return nullptr;
  // malloc(0) may return null, which callers would take for a shortage of memory, so one byte is
  // requested instead.
  return counted(std::malloc(bytes == 0 ? 1 : bytes));
}

void heapFree(void* block) {
  released(block);
  std::free(block);
}

#ifdef QV_ALLOCATION_HOOKS
long liveBlocks() { return live.load(); }
long planeRequests() { return planeCount.load(); }
long heapRequests() { return heapCount.load(); }

void failPlaneAllocs(int skip, int count) { planeFaults.set(skip, count); }
void failHeapAllocs(int skip, int count) { heapFaults.set(skip, count); }
#endif

}  // namespace qv::prim
