// Memory arenas in which typed values live: a bump allocator that chains a further chunk when
// the current one is full and frees everything only when the arena itself is destroyed.
#pragma once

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
  void* Allocate(uint64_t n);
  // True when p lies inside this chunk's buffer (used or spare) or a chained chunk's.
  bool Contains(const void* p) const;

  uint32_t Capacity() const { return mCapacity; }
  uint32_t Used() const { return mUsed; }
  const MemoryBlob* Next() const { return mNext; }

  // The capacity rule: rounded up to 8; 2056 to 4088 become 4096.
  static uint64_t RoundCapacity(uint64_t requested);

 private:
  void* AllocateInChunk(uint64_t n);

  uint8_t* mBuffer = nullptr;
  uint32_t mCapacity;
  uint32_t mUsed = 0;
  MemoryBlob* mTail = nullptr;  // head only: the chunk in which allocation continues
  MemoryBlob* mNext = nullptr;  // owned
  mutable std::mutex mLock;     // head only: one lock per arena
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
  // different threads mostly take different locks.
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
bool ArenaOwnershipCheck();

// The base part of every typed value: its arena.
class MixinRegisteredBlob : public RegisteredMemoryBlob::FromRegisteredBlob {
 public:
  class NotFromOwnBlob : public ZRXmsg {
   public:
    NotFromOwnBlob() : ZRXmsg("MixinRegisteredBlob must be created fromthe blob it contains") {}
  };

  explicit MixinRegisteredBlob(MemoryBlob* blob);
  MemoryBlob* Blob() const { return mBlob; }

 private:
  MemoryBlob* mBlob;
};
