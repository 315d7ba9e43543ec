// The plane allocator (32-byte aligned blocks, row step a multiple of 32 bytes) and the
// general heap that containers fall back to. In the test build (QV_ALLOCATION_HOOKS) both
// count their blocks and can be made to fail; the shipped library has no such hooks.
#pragma once

#include <cstddef>

namespace qv::prim {

// Row step for rows of `rowBytes` bytes: rounded up to a multiple of 32, 0 when
// rowBytes <= 0 or rows <= 0.
int planeStep(int rowBytes, int rows);

// `rows` rows of `rowBytes` bytes, 32-byte aligned; *step receives planeStep() even when
// the allocation fails. Returns nullptr when rowBytes <= 0, rows <= 0 or memory is short.
void* planeAlloc(int rowBytes, int rows, int* step);
void planeFree(void* block);

// General heap; nullptr when memory is short.
void* heapAlloc(std::size_t bytes);
void heapFree(void* block);

#ifdef QV_ALLOCATION_HOOKS
// Blocks of either allocator not yet released, for leak checks in tests.
long liveBlocks();
// Requests made of each allocator since the process started, for fault-injection sweeps.
long planeRequests();
long heapRequests();

// Fault injection for tests: the next `count` calls of planeAlloc (or heapAlloc) after
// `skip` successful ones return nullptr. Process-wide; reset with count 0.
void failPlaneAllocs(int skip, int count);
void failHeapAllocs(int skip, int count);
#endif

}  // namespace qv::prim
