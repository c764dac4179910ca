#include "tools/rwlock.h"

#include <mutex>
#include <thread>
#include <unordered_map>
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

ThreadState* NewState() {
  static std::atomic<size_t> next{0};
  return new ThreadState{next.fetch_add(1, std::memory_order_relaxed) % ReadWriteLock::kShards, {}};
}

// The states of threads whose thread-local storage is being or has been destroyed (a static or
// thread-local destructor that takes a lock as its thread or the process ends), by thread id.
// An id that a later thread reuses reuses its entry, so the table stays as small as the number
// of threads that end at once.
struct LateStates {
  std::mutex lock;
  std::unordered_map<std::thread::id, ThreadState*> states;
};

LateStates& Late() {
  static LateStates* late = new LateStates;
  return *late;
}

// Plain values, readable while the thread's other thread-locals are destroyed; the owner frees
// the state (or, while it still holds a lock, hands it to the table) and marks the thread done.
thread_local ThreadState* tState = nullptr;
thread_local bool tStateGone = false;
struct StateOwner {
  bool armed = false;
  ~StateOwner() {
    ThreadState* s = tState;
    tState = nullptr;
    tStateGone = true;
    if (s == nullptr) return;
    if (s->held.empty()) {
      delete s;
      return;
    }
    LateStates& late = Late();
    std::lock_guard<std::mutex> g(late.lock);
    ThreadState*& slot = late.states[std::this_thread::get_id()];
    delete slot;
    slot = s;
  }
};
thread_local StateOwner tStateOwner;

ThreadState& This() {
  if (ThreadState* s = tState) return *s;
  if (!tStateGone) {
    tStateOwner.armed = true;  // registers the owner's destructor for this thread
    tState = NewState();
    return *tState;
  }
  // Only this thread reads or writes its entry; the table's lock guards the table itself.
  LateStates& late = Late();
  std::lock_guard<std::mutex> g(late.lock);
  ThreadState*& slot = late.states[std::this_thread::get_id()];
  if (slot == nullptr) slot = NewState();
  return *slot;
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
  // Another reader's upgrade waits for this thread's read access to end: waiting for it in turn
  // would deadlock. A new writer that only waits owns nothing and lets this one go first.
  if (mClaimed) return false;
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
    throw ZRXmsg("Write access refused: another reader is asking to write");
  }
}

}  // namespace Win32
