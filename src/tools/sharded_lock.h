// A lock for data that many threads read and one rarely replaces: every reading thread takes
// only its own shard (a mutex on a cache line of its own), so readers on different threads
// share nothing; a writer takes every shard in order. Readers never hold two shards.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

class ShardedLock {
 public:
  static constexpr size_t kShards = 32;

  ShardedLock() = default;
  ShardedLock(const ShardedLock&) = delete;
  ShardedLock& operator=(const ShardedLock&) = delete;

  class ReadGuard {
   public:
    explicit ReadGuard(const ShardedLock& lock) : mShard(lock.mShards[ThreadShard()].mutex) {
      mShard.lock();
    }
    ~ReadGuard() { mShard.unlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    std::mutex& mShard;
  };

  class WriteGuard {
   public:
    explicit WriteGuard(const ShardedLock& lock) : mLock(lock) {
      for (auto& s : mLock.mShards) s.mutex.lock();
    }
    ~WriteGuard() {
      for (size_t k = kShards; k-- > 0;) mLock.mShards[k].mutex.unlock();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    const ShardedLock& mLock;
  };

 private:
  struct alignas(64) Shard {
    std::mutex mutex;
  };

  // Threads get their shards in turn, so up to kShards threads never share one.
  static size_t ThreadShard() {
    static std::atomic<size_t> next{0};
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
  }

  mutable Shard mShards[kShards];
};
