#include "tools/memblob.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

ZRXmsg TooLarge(const char* what, uint64_t n) {
  return ZRXmsg(ZRString("MemoryBlob: ") + what + " of " + std::to_string(n).c_str() +
                " bytes exceeds the arena limit");
}

constexpr uint32_t kShards = 64;

// The shard of the arenas that a thread creates: threads take shards in turn, so that up to
// kShards threads never share one. (Addresses would not do: the heaps of different threads
// hand out blocks at the same offsets, which fell into one shard.) Initial-exec, so that
// reading it makes the loader allocate nothing.
std::atomic<uint32_t> gNextShard{0};
__attribute__((tls_model("initial-exec"))) thread_local uint32_t tShard = kShards;

uint32_t ThisThreadsShard() {
  if (tShard == kShards) tShard = gNextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return tShard;
}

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
    b->mShard = ThisThreadsShard();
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
  delete[] mBuffer.load(std::memory_order_relaxed);
  FreeChain(mNext.exchange(nullptr));
  FreeChain(mShared);
}

// Unlinks each chunk before deleting it, so that a long chain is freed without deep recursion.
void MemoryBlob::FreeChain(MemoryBlob* next) {
  while (next) {
    MemoryBlob* after = next->mNext.exchange(nullptr);
    delete next;
    next = after;
  }
}

void* MemoryBlob::AllocateInChunk(uint64_t n) {
  uint8_t* buffer = mBuffer.load(std::memory_order_relaxed);
  if (!buffer) {
    buffer = new uint8_t[mCapacity ? mCapacity : 1];
    mBuffer.store(buffer, std::memory_order_release);
  }
  if (uint64_t{mUsed} + n > mCapacity) return nullptr;
  void* p = buffer + mUsed;
  mUsed += static_cast<uint32_t>(n);
  return p;
}

void* MemoryBlob::AllocateInChain(MemoryBlob*& tail, uint64_t n) {
  MemoryBlob* chunk = tail ? tail : this;
  if (void* p = chunk->AllocateInChunk(n)) return p;
  // The current chunk is full: chain a new one, of twice the request when the request exceeds
  // the chunk, and continue there. The free rest of the old chunk is not used again.
  const uint64_t cap = n > chunk->mCapacity ? 2 * n : chunk->mCapacity;
  auto fresh = std::make_unique<MemoryBlob>(cap);
  fresh->mChainHead = chunk->mChainHead;
  void* p = fresh->AllocateInChunk(n);
  // Published only with its buffer in place, for Contains on other threads.
  tail = fresh.get();
  chunk->mNext.store(fresh.release(), std::memory_order_release);
  return p;
}

void* MemoryBlob::AllocateSlow(uint64_t n) {
  if (n > kMaxRequest) throw TooLarge("a request", n);
  n = (n + 7) & ~uint64_t{7};
  const uintptr_t self = ThisThread();
  uintptr_t owner = mOwner.load(std::memory_order_relaxed);
  if (owner == 0 && mOwner.compare_exchange_strong(owner, self, std::memory_order_relaxed))
    owner = self;
  if (owner == self) return AllocateAsOwner(n);
  std::lock_guard<std::mutex> guard(mLock);
  if (!mShared) mShared = new MemoryBlob(mCapacity);  // the other threads' first chunk
  return mShared->AllocateInChain(mSharedTail, n);
}

void* MemoryBlob::AllocateAsOwner(uint64_t n) {
  // The tail's count catches up with the cursor; then the cursor follows wherever the
  // allocation ended (a throw leaves both as they were).
  if (mCursor) mTail->mUsed = static_cast<uint32_t>(mCursor - mTail->mBuffer.load());
  void* p = AllocateInChain(mTail, n);
  uint8_t* buffer = mTail->mBuffer.load(std::memory_order_relaxed);
  mCursor = buffer + mTail->mUsed;
  mLimit = buffer + mTail->mCapacity;
  return p;
}

uint32_t MemoryBlob::Used() const {
  const MemoryBlob* head = mChainHead;
  if (head->mTail == this && head->mCursor)
    return static_cast<uint32_t>(head->mCursor - mBuffer.load(std::memory_order_relaxed));
  return mUsed;
}

bool MemoryBlob::Contains(const void* p) const {
  if (!p) return false;
  const auto* q = static_cast<const uint8_t*>(p);
  const auto inChain = [q](const MemoryBlob* c) {
    for (; c; c = c->mNext.load(std::memory_order_acquire)) {
      const uint8_t* buffer = c->mBuffer.load(std::memory_order_acquire);
      if (buffer && q >= buffer && q < buffer + c->mCapacity) return true;
    }
    return false;
  };
  if (inChain(this)) return true;
  std::lock_guard<std::mutex> guard(mLock);
  return inChain(mShared);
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
  gArenaOwnershipCheck.store(on, std::memory_order_relaxed);
}

void MixinRegisteredBlob::VerifyOwnBlob() const {
  if (RegisteredMemoryBlob::Find(this) != mBlob) throw NotFromOwnBlob();
}
