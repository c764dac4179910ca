// A value that every request reads and that is replaced rarely: readers load one pointer to an
// immutable snapshot, taking no lock and writing nothing shared; a replacement is built aside
// and published whole. Replaced snapshots are kept until the process ends, because no reader
// says when it is done with one: publish only what changes rarely (settings, a table re-read
// when its rows change).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

template <class T>
class ReadMostly {
 public:
  ReadMostly() = default;
  explicit ReadMostly(T initial) { Publish(std::move(initial)); }
  ReadMostly(const ReadMostly&) = delete;
  ReadMostly& operator=(const ReadMostly&) = delete;

  // The current snapshot, or null before the first Publish and after Clear. It stays valid for
  // the life of the process.
  const T* Get() const { return mCurrent.load(std::memory_order_acquire); }

  // Publishes value and returns the snapshot it replaces (null if none).
  const T* Publish(T value) {
    std::lock_guard<std::mutex> hold(mWriters);
    return PublishHeld(std::make_unique<const T>(std::move(value)));
  }

  // Publishes value only while the current snapshot is still expected: false, changing nothing,
  // when another writer published first.
  bool PublishIf(const T* expected, T value) {
    std::lock_guard<std::mutex> hold(mWriters);
    if (mCurrent.load(std::memory_order_relaxed) != expected) return false;
    PublishHeld(std::make_unique<const T>(std::move(value)));
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> hold(mWriters);
    mCurrent.store(nullptr, std::memory_order_release);
  }

 private:
  const T* PublishHeld(std::unique_ptr<const T> fresh) {
    const T* old = mCurrent.load(std::memory_order_relaxed);
    mCurrent.store(fresh.get(), std::memory_order_release);
    mKept.push_back(std::move(fresh));
    return old;
  }

  // Alone on its line: readers on every thread read it, writers seldom write it.
  alignas(64) std::atomic<const T*> mCurrent{nullptr};
  alignas(64) std::mutex mWriters;
  std::vector<std::unique_ptr<const T>> mKept;
};
