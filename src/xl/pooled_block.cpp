#include "xl/pooled_block.h"

#include <cstdint>
#include <new>

namespace XL {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers see every object's own allocation: no block is kept.
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif

constexpr std::size_t kGranule = 64;
constexpr std::size_t kLargest = 8192;
constexpr std::size_t kClasses = kLargest / kGranule;
// Enough for the statements of a large request; fewer of the large blocks (translators).
constexpr uint32_t kKeptSmall = 128;
constexpr uint32_t kKeptLarge = 4;
constexpr std::size_t kSmallLimit = 1024;

struct FreeBlock {
  FreeBlock* next;
};

class ThreadBlocks {
 public:
  ThreadBlocks() = default;
  ThreadBlocks(const ThreadBlocks&) = delete;
  ThreadBlocks& operator=(const ThreadBlocks&) = delete;
  ~ThreadBlocks() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* b = mHeads[c]) {
        mHeads[c] = b->next;
        ::operator delete(b);
      }
    }
  }

  void* Take(std::size_t c) {
    FreeBlock* b = mHeads[c];
    if (!b) return nullptr;
    mHeads[c] = b->next;
    --mCounts[c];
    return b;
  }
  bool Keep(void* block, std::size_t c) {
    if (mCounts[c] >= ((c + 1) * kGranule <= kSmallLimit ? kKeptSmall : kKeptLarge)) return false;
    auto* b = static_cast<FreeBlock*>(block);
    b->next = mHeads[c];
    mHeads[c] = b;
    ++mCounts[c];
    return true;
  }

 private:
  FreeBlock* mHeads[kClasses] = {};
  uint32_t mCounts[kClasses] = {};
};

// The thread's blocks live on the heap: the module's static thread-local room is small (it is
// loaded into a running host). The pointer and the flag are plain thread-locals, never
// destroyed; the keeper frees the blocks when the thread ends, and objects freed after that go
// straight back to the heap.
thread_local ThreadBlocks* tBlocks = nullptr;
thread_local bool tGone = false;

struct ThreadKeeper {
  ~ThreadKeeper() {
    ThreadBlocks* blocks = tBlocks;
    tBlocks = nullptr;
    tGone = true;
    delete blocks;
  }
};

ThreadBlocks* Blocks() {
  if (tBlocks || tGone) return tBlocks;
  thread_local ThreadKeeper keeper;
  tBlocks = new (std::nothrow) ThreadBlocks;
  return tBlocks;
}

// The size class of a size, kClasses for one that is not kept.
std::size_t ClassOf(std::size_t size) {
  if (!kKeepBlocks || size == 0 || size > kLargest) return kClasses;
  return (size - 1) / kGranule;
}

}  // namespace

void* AllocatePooledBlock(std::size_t size) {
  const std::size_t c = ClassOf(size);
  if (c == kClasses) return ::operator new(size);
  if (ThreadBlocks* blocks = Blocks()) {
    if (void* b = blocks->Take(c)) return b;
  }
  // Every block of a class has the class's full size, whichever size asked for it first.
  return ::operator new((c + 1) * kGranule);
}

void FreePooledBlock(void* block, std::size_t size) noexcept {
  if (!block) return;
  const std::size_t c = ClassOf(size);
  if (c != kClasses) {
    if (ThreadBlocks* blocks = Blocks(); blocks && blocks->Keep(block, c)) return;
  }
  ::operator delete(block);
}

}  // namespace XL
