// Strip buffer storage and its guard byte.
#include "api/strip_buffer.h"

#include "image/exceptions.h"
#include "primitives/plane_alloc.h"

namespace qv {

// Holds one block of memory and detects writes just past its end. obtain places a guard byte there
// and release checks it, while external records which allocator must take the block back.
StripBuffer::StripBuffer(BufferAllocCallback alloc, BufferFreeCallback dealloc, void* user)
    : external(alloc && dealloc), allocBuffer(alloc), freeBuffer(dealloc), userData(user) {}

StripBuffer::~StripBuffer() { releaseBlock(); }

void StripBuffer::obtain(int bytes) {
  if (!allocBuffer || !freeBuffer) throwCode(kErrStripBuffer);
  // The old block has to go before external changes, because releaseBlock uses that flag to choose
  // how to free it.
  releaseBlock();
  external = true;
  void* block = allocBuffer(bytes + 1, userData);
  if (!block) {
    external = false;
    block = prim::heapAlloc(static_cast<std::size_t>(bytes) + 1);
    if (!block) throwCode(kErrStripBuffer);
  }
  data = static_cast<unsigned char*>(block);
  data[bytes] = kStripGuard;
  size = bytes;
}

void StripBuffer::release() {
  // The guard is read while the block still exists, and the throw waits until the block is freed
  // so that nothing leaks.
  const bool damaged = data && data[size] != kStripGuard;
  releaseBlock();
  if (damaged) throwCode(kErrStripGuard);
}

void StripBuffer::releaseBlock() {
  if (!data) return;
  if (external) {
    freeBuffer(data, userData);
  } else {
    prim::heapFree(data);
  }
  data = nullptr;
  size = 0;
}

}  // namespace qv
