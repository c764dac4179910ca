// Memory arenas in which typed values live: a bump allocator that chains a further chunk when
// the current one is full and frees everything only when the arena itself is destroyed.
//
// An arena may be shared between threads. The first thread that allocates in it becomes its
// owner and bumps its chunks without a lock; any other thread allocates under the arena's lock
// in a chain of chunks of its own, so the two never hand out the same bytes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tools/zrxmsg.h"

class MemoryBlob {
 public:
  // The largest single request and the largest chunk; a larger size (which only corrupt or
  // hostile input can ask for) raises a ZRXmsg instead of exhausting the host's memory.
  static constexpr uint64_t kMaxRequest = 256u * 1024 * 1024;

  explicit MemoryBlob(uint64_t capacity);
  MemoryBlob(const MemoryBlob&) = delete;
  MemoryBlob& operator=(const MemoryBlob&) = delete;
  virtual ~MemoryBlob();

  // n bytes (rounded up to a multiple of 8, so 8-byte aligned) valid until the arena dies.
  // Never returns null.
  void* Allocate(uint64_t n) {
    if (mOwner.load(std::memory_order_relaxed) == ThisThread()) {
      // The owner's free range; zero bytes, a wrapped or an oversized request, and a range
      // not yet set up all fail the test and take the slow path.
      const uint64_t rounded = (n + 7) & ~uint64_t{7};
      if (rounded - 1 < static_cast<uint64_t>(mLimit - mCursor)) {
        void* p = mCursor;
        mCursor += rounded;
        return p;
      }
    }
    return AllocateSlow(n);
  }
  // True when p lies inside this chunk's buffer (used or spare) or a chained chunk's.
  bool Contains(const void* p) const;

  uint32_t Capacity() const { return mCapacity; }
  uint32_t Used() const;
  const MemoryBlob* Next() const { return mNext.load(std::memory_order_acquire); }

  // The capacity rule: rounded up to 8; 2056 to 4088 become 4096.
  static uint64_t RoundCapacity(uint64_t requested);

 private:
  // Unique among live threads: the thread pointer where the compiler reads it inline.
  static uintptr_t ThisThread() {
#if defined(__x86_64__) && defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
    return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#endif
#endif
    return static_cast<uintptr_t>(pthread_self());
  }
  void* AllocateSlow(uint64_t n);
  void* AllocateAsOwner(uint64_t n);
  void* AllocateInChunk(uint64_t n);
  // Bumps in the chain whose newest chunk is tail (null: this chunk), chaining as it fills.
  void* AllocateInChain(MemoryBlob*& tail, uint64_t n);
  static void FreeChain(MemoryBlob* first);

  // The buffer and the links are read by Contains on other threads while the owner allocates.
  std::atomic<uint8_t*> mBuffer{nullptr};
  uint32_t mCapacity;
  uint32_t mUsed = 0;
  std::atomic<uintptr_t> mOwner{0};  // head only: the thread that allocates unlocked
  MemoryBlob* mTail = this;          // head only: the owner's newest chunk
  // Head only: the free range of the tail chunk, bumped by the owner; the tail's used count is
  // brought up to date when the owner leaves the chunk.
  uint8_t* mCursor = nullptr;
  uint8_t* mLimit = nullptr;
  const MemoryBlob* mChainHead = this;  // the head whose tail and cursor may describe this chunk
  std::atomic<MemoryBlob*> mNext{nullptr};  // owned
  MemoryBlob* mShared = nullptr;            // head only, under mLock: the other threads' chain
  MemoryBlob* mSharedTail = nullptr;
  mutable std::mutex mLock;  // head only: the other threads' allocations and Contains
};

// An arena that enters itself in a process-wide set, so that a pointer can be traced back to
// the registered arena that holds it.
class RegisteredMemoryBlob : public MemoryBlob {
 public:
  explicit RegisteredMemoryBlob(uint64_t capacity);
  ~RegisteredMemoryBlob() override;

  // The registered arena whose chunks contain p, or null.
  static RegisteredMemoryBlob* Find(const void* p);

  class FromRegisteredBlob;

 private:
  // Links of the registry's list; arenas enter and leave it without allocating, and arenas of
  // different threads mostly take different locks. Neighbours in a list may belong to other
  // threads, which write these links: the arena's lock lies between them and the fields that
  // the owner's allocations write, so that the two never share a cache line.
  RegisteredMemoryBlob* mPrevRegistered = nullptr;
  RegisteredMemoryBlob* mNextRegistered = nullptr;
  uint32_t mShard = 0;
  friend struct BlobRegistry;
};

// Placement allocation into an arena. The matching deletes do nothing: space is never freed
// singly (the placement delete runs only when a constructor throws).
template <class Blob>
class TemplateAllocator {
 public:
  static void* operator new(size_t n, MemoryBlob& blob) { return blob.Allocate(n); }
  static void* operator new(size_t n, MemoryBlob* blob) { return blob->Allocate(n); }
  static void operator delete(void*, MemoryBlob&) noexcept {}
  static void operator delete(void*, MemoryBlob*) noexcept {}
  static void operator delete(void*) noexcept {}
};

class RegisteredMemoryBlob::FromRegisteredBlob : public TemplateAllocator<RegisteredMemoryBlob> {};

// The ownership check: while it is on (until the module has attached), every typed value
// verifies at construction that it lies in the arena it names. Tests and tools that never attach
// may switch it off, as the attach does.
void SetArenaOwnershipCheck(bool on);
inline std::atomic<bool> gArenaOwnershipCheck{true};
inline bool ArenaOwnershipCheck() {
  return gArenaOwnershipCheck.load(std::memory_order_relaxed);
}

// The base part of every typed value: its arena.
class MixinRegisteredBlob : public RegisteredMemoryBlob::FromRegisteredBlob {
 public:
  class NotFromOwnBlob : public ZRXmsg {
   public:
    NotFromOwnBlob() : ZRXmsg("MixinRegisteredBlob must be created fromthe blob it contains") {}
  };

  explicit MixinRegisteredBlob(MemoryBlob* blob) : mBlob(blob) {
    if (ArenaOwnershipCheck()) VerifyOwnBlob();
  }
  MemoryBlob* Blob() const { return mBlob; }

 private:
  void VerifyOwnBlob() const;

  MemoryBlob* mBlob;
};
