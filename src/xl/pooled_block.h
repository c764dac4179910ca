// Blocks for the objects that every request makes and drops again (requests, responses,
// transactions, translators): each thread keeps the blocks it freed, by size, for the requests
// it runs next, so that a request in the steady state takes almost nothing from the heap. A
// thread keeps a bounded number of blocks per size; a block freed on another thread than the one
// that took it joins that thread's blocks. The classes take them through PooledObject.
#pragma once

#include <cstddef>

namespace XL {

void* AllocatePooledBlock(std::size_t size);
void FreePooledBlock(void* block, std::size_t size) noexcept;

// A class whose objects live in pooled blocks; the sized delete of a class with a virtual
// destructor gets the size of the object's own class.
struct PooledObject {
  static void* operator new(std::size_t size) { return AllocatePooledBlock(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    FreePooledBlock(block, size);
  }
};

}  // namespace XL
