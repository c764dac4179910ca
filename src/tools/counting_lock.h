// A re-entrant lock (the owning thread may take it again and leaves it as often as it took it)
// that counts how it is taken: blocking acquisitions, failed try-acquisitions, and contentions
// (blocking acquisitions that had to wait for another thread). The calculation threads publish
// these counts in the diagnostics of a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class CountingRecursiveLock {
 public:
  CountingRecursiveLock() = default;
  CountingRecursiveLock(const CountingRecursiveLock&) = delete;
  CountingRecursiveLock& operator=(const CountingRecursiveLock&) = delete;

  void Enter() {
    mEnters.fetch_add(1, std::memory_order_relaxed);
    if (mMutex.try_lock()) return;
    mContentions.fetch_add(1, std::memory_order_relaxed);
    mMutex.lock();
  }
  bool TryEnter() {
    if (mMutex.try_lock()) return true;
    mTryFails.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  void Leave() { mMutex.unlock(); }

  // For std::lock_guard, std::unique_lock and std::scoped_lock.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

  // Counts since construction; each wraps at 2^32.
  uint32_t EnterCount() const { return mEnters.load(std::memory_order_relaxed); }
  uint32_t TryFailCount() const { return mTryFails.load(std::memory_order_relaxed); }
  uint32_t ContentionCount() const { return mContentions.load(std::memory_order_relaxed); }

 private:
  std::recursive_mutex mMutex;
  std::atomic<uint32_t> mEnters{0};
  std::atomic<uint32_t> mTryFails{0};
  std::atomic<uint32_t> mContentions{0};
};
