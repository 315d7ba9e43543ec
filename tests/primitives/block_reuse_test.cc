#include "primitives/block_reuse.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "primitives/plane_alloc.h"

namespace qv::prim {
namespace {

// Scratch freed while a scope is alive is handed out again for the same size, also from
// another scope of the process; smaller blocks and blocks of other sizes are not. When the
// last scope ends the kept blocks are released (the leak checker of the sanitizer build
// would see them otherwise).
TEST(BlockReuseTest, KeepsScratchOfTheSameSizeWhileAScopeIsAlive) {
  constexpr std::size_t kBig = std::size_t{1} << 20;
  BlockReuse outer;
  {
    BlockReuse inner;
    ScratchVector<std::uint32_t>* first = new ScratchVector<std::uint32_t>(kBig / 4, 7);
    const std::uint32_t* block = first->data();
    delete first;
    const ScratchVector<std::uint32_t> second(kBig / 4, 0);
    EXPECT_EQ(second.data(), block);
    EXPECT_EQ(second[kBig / 4 - 1], 0u);
    const ScratchVector<std::uint32_t> other(kBig / 4 + 8, 0);
    EXPECT_NE(other.data(), block);
  }
  void* p = scratchAlloc(kBig);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
  scratchFree(p);
  EXPECT_EQ(scratchAlloc(kBig), p);  // kept by the outer scope
  scratchFree(p);
}

// Planes take part too, and a block may outlive every scope: it stays usable, and its
// slab is given back only with it (the sanitizer build's leak checker and poisoning would
// see a block lost or handed back twice).
TEST(BlockReuseTest, PlanesShareThePoolAndMayOutliveTheScope) {
  void* late = nullptr;
  {
    BlockReuse scope;
    int step = 0;
    void* plane = planeAlloc(1024, 300, &step);
    ASSERT_NE(plane, nullptr);
    planeFree(plane);
    void* again = planeAlloc(1024, 300, &step);
    EXPECT_EQ(again, plane);
    late = again;
  }
  static_cast<unsigned char*>(late)[1024 * 300 - 1] = 5;
  planeFree(late);
  void* small = scratchAlloc(100);  // below what is worth keeping: from the heap
  ASSERT_NE(small, nullptr);
  scratchFree(small);
  // The next call takes the memory of the last again rather than fresh pages.
  BlockReuse next;
  void* first = scratchAlloc(1 << 20);
  EXPECT_EQ(first, late);
  scratchFree(first);
}

}  // namespace
}  // namespace qv::prim
