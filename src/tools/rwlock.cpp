#include "tools/rwlock.h"

#include <vector>

namespace Win32 {

namespace {

// What one thread holds of one lock.
struct Holding {
  const ReadWriteLock* lock;
  int32_t reads;
  int32_t writes;
};

// A thread's shard, given in turn so that up to kShards threads never share one, and what it
// holds. An entry lives only while its thread holds that lock, so none outlives its lock; a
// thread holds few locks at once, so a short list beats any map.
struct ThreadState {
  size_t shard;
  std::vector<Holding> held;
};

ThreadState& This() {
  static std::atomic<size_t> next{0};
  thread_local ThreadState state{
      next.fetch_add(1, std::memory_order_relaxed) % ReadWriteLock::kShards, {}};
  return state;
}

Holding* Find(ThreadState& t, const ReadWriteLock* lock) {
  for (Holding& h : t.held) {
    if (h.lock == lock) return &h;
  }
  return nullptr;
}

void Drop(ThreadState& t, Holding* h) {
  *h = t.held.back();
  t.held.pop_back();
}

}  // namespace

ReadWriteLock::ReadWriteLock() = default;

bool ReadWriteLock::NoReaders() const {
  for (const Shard& s : mShards) {
    if (s.readers.load() != 0) return false;
  }
  return true;
}

// A reader announces itself first and looks for writers after; a writer counts itself first and
// looks for readers after. All of it in one sequentially consistent order, so at least one of
// the two sees the other and a reader and a writer never both proceed.
void ReadWriteLock::Announce(Shard& shard) {
  for (;;) {
    shard.readers.fetch_add(1);
    if (mWriters.load() == 0) return;
    Withdraw(shard);  // a writer may be waiting for this very shard
    std::unique_lock<std::mutex> lk(mState);
    mReadersMayEnter.wait(lk, [&] { return mWriters.load() == 0; });
  }
}

void ReadWriteLock::Withdraw(Shard& shard) {
  shard.readers.fetch_sub(1);
  if (mWriters.load() == 0) return;
  // Under the mutex, so that a writer checks for readers either after this withdrawal or
  // before it and then waits, woken here; never in between.
  std::lock_guard<std::mutex> g(mState);
  mWriterMayEnter.notify_all();
}

bool ReadWriteLock::AcquireRead() {
  ThreadState& t = This();
  if (Holding* h = Find(t, this)) {  // recursion, and reads inside a write, never wait
    ++h->reads;
    return true;
  }
  t.held.push_back({this, 0, 0});  // first, so that nothing is announced if it cannot be kept
  try {
    Announce(mShards[t.shard]);
  } catch (...) {
    t.held.pop_back();
    throw;
  }
  t.held.back().reads = 1;
  return true;
}

bool ReadWriteLock::ReleaseRead() {
  ThreadState& t = This();
  Holding* h = Find(t, this);
  if (h == nullptr || h->reads <= 0) return true;    // unbalanced: nothing changes
  if (--h->reads > 0 || h->writes > 0) return true;  // a writer's reads were never announced
  Drop(t, h);
  Withdraw(mShards[t.shard]);
  return true;
}

void ReadWriteLock::AcquireNewWrite() {
  std::unique_lock<std::mutex> lk(mState);
  mWriters.fetch_add(1);  // from now on new readers wait
  mWriterMayEnter.wait(lk, [&] { return !mClaimed && NoReaders(); });
  mClaimed = true;
}

bool ReadWriteLock::Upgrade() {
  std::unique_lock<std::mutex> lk(mState);
  // Another writer waits for this thread's read access to end: waiting for it would deadlock.
  if (mWriters.load() != 0) return false;
  mWriters.fetch_add(1);
  mClaimed = true;  // no other writer gets in before this one
  // No longer a plain reader; the writer count already stops new readers.
  mShards[This().shard].readers.fetch_sub(1);
  mWriterMayEnter.wait(lk, [&] { return NoReaders(); });
  return true;
}

bool ReadWriteLock::AcquireWrite() {
  ThreadState& t = This();
  Holding* h = Find(t, this);
  if (h != nullptr && h->writes > 0) {
    ++h->writes;
    return true;
  }
  if (h != nullptr) {
    if (!Upgrade()) return false;
    h->writes = 1;
    return true;
  }
  t.held.push_back({this, 0, 0});
  try {
    AcquireNewWrite();
  } catch (...) {
    t.held.pop_back();
    throw;
  }
  t.held.back().writes = 1;
  return true;
}

bool ReadWriteLock::ReleaseWrite() {
  ThreadState& t = This();
  Holding* h = Find(t, this);
  if (h == nullptr) return true;
  if (h->writes <= 0) return false;  // unbalanced: nothing to release, nothing changes
  if (--h->writes > 0) return true;
  if (h->reads > 0) {
    // Still reads: a plain reader again, announced before the write access goes so that no
    // writer gets in between.
    mShards[t.shard].readers.fetch_add(1);
  } else {
    Drop(t, h);
  }
  std::lock_guard<std::mutex> g(mState);
  mClaimed = false;
  mWriters.fetch_sub(1);
  // Woken under the mutex, so that no woken thread can destroy the lock before this returns.
  mWriterMayEnter.notify_all();
  if (mWriters.load() == 0) mReadersMayEnter.notify_all();
  return true;
}

int32_t ReadWriteLock::ReaderCount() {
  int32_t n = 0;
  for (const Shard& s : mShards) n += s.readers.load();
  return n;
}

int32_t ReadWriteLock::WriterCount() {
  return mWriters.load();
}

ReadWriteLock::WriteAcquire::WriteAcquire(ReadWriteLock& lock) : mLock(&lock) {
  if (!mLock->AcquireWrite()) {
    throw ZRXmsg("Write access refused: another thread is writing");
  }
}

}  // namespace Win32
