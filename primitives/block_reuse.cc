#include "primitives/block_reuse.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "primitives/spinning_mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_CHECKS 1
#endif
#endif

#ifdef QV_ADDRESS_CHECKS
#include <sanitizer/asan_interface.h>
#define QV_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
// Address-checking builds leave a poisoned gap after each block; elsewhere blocks lie
// end to end.
constexpr std::size_t kRedZone = 64;
#else
#define QV_POISON(p, n) ((void)(p), (void)(n))
#define QV_UNPOISON(p, n) ((void)(p), (void)(n))
constexpr std::size_t kRedZone = 0;
#endif

namespace qv::prim {
namespace {

// Blocks are 64-byte aligned within their slab (callers need 32).
constexpr std::size_t kAlign = 64;
// Smaller blocks come from the C library, whose per-thread lists of them cost no more
// than the pool's lock. Blocks from a few tens of KiB up fill the C library's per-thread
// heaps with pages that each thread in flight faults in on its own.
constexpr std::size_t kWorthKeeping = std::size_t{16} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Address space mapped at a time; only what the tiles touch becomes memory.
constexpr std::size_t kSlabBytes = std::size_t{32} << 20;
// Slabs kept between calls.
constexpr std::size_t kRetainedBytes = kSlabBytes * 2;

struct Slab {
  char* base;
  std::size_t bytes;
};

// The pool of blocks cut from slabs while any BlockReuse scope is alive. Slabs are
// mapped 2 MiB-aligned and offered for transparent huge pages: a tile's megabytes of
// scratch are then faulted in a few times instead of thousands, once per thread in
// flight (page faults also serialise threads on the address space's lock). Free space
// is kept as extents, the smallest that fits is cut, and neighbours merge when freed, so
// that stages using blocks of other sizes share the same memory as with the C library.
struct Pool {
  SpinningMutex mutex;
  int scopes = 0;
  std::vector<Slab> slabs;
  std::map<char*, std::size_t> freeByAddress;         // free extents
  std::set<std::pair<std::size_t, char*>> freeBySize;  // the same, smallest first
  std::unordered_map<char*, std::size_t> handedOut;    // blocks in use, with their extents
  std::atomic<bool> active{false};                     // blocks are in use (read without the lock)

  // A block of `bytes` (a multiple of kAlign), or nullptr when no scope is alive or no
  // slab can be mapped. Called with the lock held.
  char* take(std::size_t bytes) {
    if (scopes == 0) return nullptr;
    const std::size_t need = bytes + kRedZone;
    auto fit = freeBySize.lower_bound({need, nullptr});
    if (fit == freeBySize.end()) {
      if (!addSlab(need)) return nullptr;
      fit = freeBySize.lower_bound({need, nullptr});
    }
    const auto [size, block] = *fit;
    handedOut.emplace(block, need);  // first, so that a failure here leaves all as it was
    active.store(true, std::memory_order_release);
    removeFree(block, size);
    if (size > need) {
      try {
        addFree(block + need, size - need);
      } catch (const std::bad_alloc&) {
        // Left out of the books: the space comes back with its slab.
      }
    }
    QV_UNPOISON(block, bytes);
    return block;
  }

  bool addSlab(std::size_t need) {
    const std::size_t size = need > kSlabBytes ? (need + kHugePage - 1) / kHugePage * kHugePage : kSlabBytes;
    slabs.reserve(slabs.size() + 1);
    char* base = mapSlab(size);
    if (!base) return false;
    slabs.push_back({base, size});
    try {
      addFree(base, size);
    } catch (...) {
      slabs.pop_back();
      munmap(base, size);
      throw;
    }
    return true;
  }

  static char* mapSlab(std::size_t size) {
    // Room to align the slab to a huge page; the ends beyond it are given back at once.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(raw);
    char* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
    if (base > start) munmap(start, static_cast<std::size_t>(base - start));
    char* end = start + size + kHugePage;
    if (end > base + size) munmap(base + size, static_cast<std::size_t>(end - (base + size)));
    madvise(base, size, MADV_HUGEPAGE);  // advice only: without it the pages are small
    QV_POISON(base, size);
    return base;
  }

  void addFree(char* block, std::size_t size) {
    freeBySize.emplace(size, block);
    try {
      freeByAddress.emplace(block, size);
    } catch (...) {
      freeBySize.erase({size, block});
      throw;
    }
  }
  void removeFree(char* block, std::size_t size) {
    freeBySize.erase({size, block});
    freeByAddress.erase(block);
  }

  // Takes back a block of the pool, merged with free neighbours; false when it is not
  // one. Called with the lock held.
  bool giveBack(void* p) {
    const auto it = handedOut.find(static_cast<char*>(p));
    if (it == handedOut.end()) return false;
    char* block = it->first;
    std::size_t size = it->second;
    handedOut.erase(it);
    QV_POISON(block, size);
    // Neighbours are merged only between blocks of the same slab mapping or of slabs
    // that happen to adjoin, both of which stay mapped until every slab goes at once.
    const auto next = freeByAddress.find(block + size);
    if (next != freeByAddress.end()) {
      const std::size_t nextSize = next->second;
      removeFree(block + size, nextSize);
      size += nextSize;
    }
    auto prev = freeByAddress.lower_bound(block);
    if (prev != freeByAddress.begin()) {
      --prev;
      if (prev->first + prev->second == block) {
        block = prev->first;
        size += prev->second;
        removeFree(block, prev->second);
      }
    }
    try {
      addFree(block, size);
    } catch (const std::bad_alloc&) {
      // Left out of the books: the space comes back with its slab.
    }
    releaseIfIdle();
    return true;
  }

  // Once no scope is alive and no block is in use, unmaps the slabs but for the first
  // kRetainedBytes of them, which the next call takes again without faulting their
  // pages in (a folder of small images calls once per image); the kernel may reclaim
  // their pages meanwhile if memory runs short.
  void releaseIfIdle() {
    if (!handedOut.empty()) return;
    active.store(false, std::memory_order_release);
    if (scopes > 0) return;
    freeBySize.clear();
    freeByAddress.clear();
    std::size_t retained = 0;
    std::size_t kept = 0;
    for (const Slab& s : slabs) {
      if (retained + s.bytes <= kRetainedBytes) {
        retained += s.bytes;
        madvise(s.base, s.bytes, MADV_FREE);
        slabs[kept++] = s;
      } else {
        QV_UNPOISON(s.base, s.bytes);
        munmap(s.base, s.bytes);
      }
    }
    slabs.resize(kept);
    for (const Slab& s : slabs) {
      try {
        addFree(s.base, s.bytes);
      } catch (const std::bad_alloc&) {
        // Left out until the next release lists the slabs again.
      }
    }
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

std::size_t rounded(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

}  // namespace

BlockReuse::BlockReuse() {
  Pool& p = pool();
  std::lock_guard<SpinningMutex> lock(p.mutex);
  ++p.scopes;
}

BlockReuse::~BlockReuse() {
  Pool& p = pool();
  std::lock_guard<SpinningMutex> lock(p.mutex);
  --p.scopes;
  p.releaseIfIdle();
}

void* scratchAlloc(std::size_t bytes) {
  const std::size_t size = rounded(bytes);
  if (size < bytes) return nullptr;
  if (size >= kWorthKeeping) {
    Pool& p = pool();
    std::lock_guard<SpinningMutex> lock(p.mutex);
    try {
      if (char* block = p.take(size)) return block;
    } catch (const std::bad_alloc&) {
      // The pool's books could not grow: the heap is asked instead.
    }
  }
  return std::aligned_alloc(kAlign, size ? size : kAlign);
}

void scratchFree(void* block) noexcept {
  if (!block) return;
  Pool& p = pool();
  if (p.active.load(std::memory_order_acquire)) {
    std::lock_guard<SpinningMutex> lock(p.mutex);
    if (p.giveBack(block)) return;
  }
  std::free(block);
}

}  // namespace qv::prim
