#include "primitives/block_reuse.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace qv::prim {
namespace {

constexpr std::size_t kAlign = 32;
// Smaller blocks come from the C library's lists of freed blocks without faulting
// anything in again.
constexpr std::size_t kWorthKeeping = std::size_t{64} << 10;

struct Kept {
  std::mutex mutex;
  int scopes = 0;
  std::multimap<std::size_t, void*> blocks;
};

Kept& kept() {
  static Kept k;
  return k;
}

// A kept block of exactly `bytes`, or nullptr.
void* takeKeptBlock(std::size_t bytes) {
  if (bytes < kWorthKeeping) return nullptr;
  Kept& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  const auto it = k.blocks.find(bytes);
  if (it == k.blocks.end()) return nullptr;
  void* block = it->second;
  k.blocks.erase(it);
  return block;
}

// Keeps a block while a scope is alive; false when none is (the caller frees it).
bool keepBlock(void* block, std::size_t bytes) {
  if (!block || bytes < kWorthKeeping) return false;
  Kept& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  if (k.scopes == 0) return false;
  k.blocks.emplace(bytes, block);
  return true;
}

}  // namespace

BlockReuse::BlockReuse() {
  Kept& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  ++k.scopes;
}

BlockReuse::~BlockReuse() {
  Kept& k = kept();
  std::multimap<std::size_t, void*> release;
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    if (--k.scopes == 0) release.swap(k.blocks);
  }
  for (const auto& [bytes, block] : release) std::free(block);
}

void* scratchAlloc(std::size_t bytes) {
  const std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
  if (rounded < bytes) return nullptr;
  if (void* block = takeKeptBlock(rounded)) return block;
  return std::aligned_alloc(kAlign, rounded ? rounded : kAlign);
}

void scratchFree(void* block, std::size_t bytes) noexcept {
  const std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
  if (!keepBlock(block, rounded)) std::free(block);
}

}  // namespace qv::prim
