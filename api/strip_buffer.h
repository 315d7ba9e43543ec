// The tile driver's strip buffer: one tile height of rows across the full image width,
// from the host's allocator (or the general heap when that returns nothing), with a
// guard byte just past its usable size.
#pragma once

#include "api/qvimorvik30.h"

namespace qv {

constexpr unsigned char kStripGuard = 0x6D;

struct StripBuffer {
  unsigned char* data = nullptr;
  int size = 0;           // usable bytes; data[size] is the guard byte
  bool external = false;  // data came from allocBuffer
  BufferAllocCallback allocBuffer = nullptr;
  BufferFreeCallback freeBuffer = nullptr;
  void* userData = nullptr;

  StripBuffer(BufferAllocCallback alloc, BufferFreeCallback dealloc, void* user);
  StripBuffer(const StripBuffer&) = delete;
  StripBuffer& operator=(const StripBuffer&) = delete;
  ~StripBuffer();  // releases without checking the guard

  // Obtains size + 1 bytes and writes the guard byte. Throws 100 when the host gave no
  // allocator or release, or when neither it nor the general heap has the memory.
  void obtain(int size);
  // Checks the guard byte, releases the block, and throws 104 when the guard was damaged.
  void release();

 private:
  void releaseBlock();
};

}  // namespace qv
