#include "tools/memblob.h"

#include <atomic>
#include <new>

namespace {

ZRXmsg TooLarge(const char* what, uint64_t n) {
  return ZRXmsg(ZRString("MemoryBlob: ") + what + " of " + std::to_string(n).c_str() +
                " bytes exceeds the arena limit");
}

constexpr uint32_t kShards = 32;

}  // namespace

// The registered arenas, in lists of their own per shard, each with its lock; created on first
// use and never destroyed.
struct BlobRegistry {
  struct alignas(64) Shard {
    std::mutex lock;
    RegisteredMemoryBlob* head = nullptr;
  };
  Shard shards[kShards];

  void Insert(RegisteredMemoryBlob* b) {
    b->mShard = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(b) >> 6) % kShards);
    Shard& s = shards[b->mShard];
    std::lock_guard<std::mutex> guard(s.lock);
    b->mNextRegistered = s.head;
    if (s.head) s.head->mPrevRegistered = b;
    s.head = b;
  }
  void Remove(RegisteredMemoryBlob* b) {
    Shard& s = shards[b->mShard];
    std::lock_guard<std::mutex> guard(s.lock);
    if (b->mPrevRegistered)
      b->mPrevRegistered->mNextRegistered = b->mNextRegistered;
    else
      s.head = b->mNextRegistered;
    if (b->mNextRegistered) b->mNextRegistered->mPrevRegistered = b->mPrevRegistered;
    b->mPrevRegistered = b->mNextRegistered = nullptr;
  }
  RegisteredMemoryBlob* Find(const void* p) {
    for (Shard& s : shards) {
      std::lock_guard<std::mutex> guard(s.lock);
      for (RegisteredMemoryBlob* b = s.head; b; b = b->mNextRegistered)
        if (b->Contains(p)) return b;
    }
    return nullptr;
  }
};

namespace {

BlobRegistry& Registry() {
  static BlobRegistry* const kRegistry = new BlobRegistry;
  return *kRegistry;
}

std::atomic<bool> gOwnershipCheck{true};

}  // namespace

uint64_t MemoryBlob::RoundCapacity(uint64_t requested) {
  uint64_t c = (requested + 7) & ~uint64_t{7};
  if (c > 2048 && c < 4096) c = 4096;
  return c;
}

MemoryBlob::MemoryBlob(uint64_t capacity) {
  const uint64_t c = RoundCapacity(capacity);
  if (capacity > kMaxRequest * 2) throw TooLarge("a capacity", capacity);
  mCapacity = static_cast<uint32_t>(c);
}

MemoryBlob::~MemoryBlob() {
  delete[] mBuffer;
  // Unlink the chain first so that a long chain is freed without deep recursion.
  MemoryBlob* next = mNext;
  mNext = nullptr;
  while (next) {
    MemoryBlob* after = next->mNext;
    next->mNext = nullptr;
    delete next;
    next = after;
  }
}

void* MemoryBlob::AllocateInChunk(uint64_t n) {
  if (!mBuffer) mBuffer = new uint8_t[mCapacity ? mCapacity : 1];
  if (uint64_t{mUsed} + n > mCapacity) return nullptr;
  void* p = mBuffer + mUsed;
  mUsed += static_cast<uint32_t>(n);
  return p;
}

void* MemoryBlob::Allocate(uint64_t n) {
  if (n > kMaxRequest) throw TooLarge("a request", n);
  n = (n + 7) & ~uint64_t{7};
  std::lock_guard<std::mutex> guard(mLock);
  MemoryBlob* chunk = mTail ? mTail : this;
  if (void* p = chunk->AllocateInChunk(n)) return p;
  // The current chunk is full: chain a new one, of twice the request when the request exceeds
  // the chunk, and continue there. The free rest of the old chunk is not used again.
  const uint64_t cap = n > chunk->mCapacity ? 2 * n : chunk->mCapacity;
  auto* fresh = new MemoryBlob(cap);
  chunk->mNext = fresh;
  mTail = fresh;
  void* p = fresh->AllocateInChunk(n);
  return p;
}

bool MemoryBlob::Contains(const void* p) const {
  if (!p) return false;
  const auto* q = static_cast<const uint8_t*>(p);
  std::lock_guard<std::mutex> guard(mLock);
  for (const MemoryBlob* c = this; c; c = c->mNext) {
    if (c->mBuffer && q >= c->mBuffer && q < c->mBuffer + c->mCapacity) return true;
  }
  return false;
}

RegisteredMemoryBlob::RegisteredMemoryBlob(uint64_t capacity) : MemoryBlob(capacity) {
  Registry().Insert(this);
}

RegisteredMemoryBlob::~RegisteredMemoryBlob() {
  Registry().Remove(this);
}

RegisteredMemoryBlob* RegisteredMemoryBlob::Find(const void* p) {
  return Registry().Find(p);
}

void SetArenaOwnershipCheck(bool on) {
  gOwnershipCheck.store(on, std::memory_order_relaxed);
}
bool ArenaOwnershipCheck() {
  return gOwnershipCheck.load(std::memory_order_relaxed);
}

MixinRegisteredBlob::MixinRegisteredBlob(MemoryBlob* blob) : mBlob(blob) {
  if (ArenaOwnershipCheck() && RegisteredMemoryBlob::Find(this) != blob) throw NotFromOwnBlob();
}
