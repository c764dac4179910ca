#include "tools/rwlock.h"

#include "platform/kernel_objects.h"

namespace Win32 {

// Owns the state mutex while it is held, so that no exception can leave it held.
class ReadWriteLock::StateGuard {
 public:
  explicit StateGuard(Mutex& m) : mMutex(m) {}
  ~StateGuard() {
    if (mHeld) mMutex.ReleaseNoThrow();
  }
  void Acquire() {
    mMutex.Acquire(kInfinite);
    mHeld = true;
  }
  void Release() {
    mHeld = false;
    mMutex.ReleaseMutex();
  }
  // After a WaitAll that took the state mutex with its condition.
  void Adopt() { mHeld = true; }

 private:
  Mutex& mMutex;
  bool mHeld = false;
};

ReadWriteLock::ReadWriteLock() : mNoWriter(true, true), mNoReader(true, true) {
  mThreads.reserve(11);
}

void ReadWriteLock::ReaderUp() {
  ++mReaders;
  mNoReader.Reset();
}

void ReadWriteLock::ReaderDown() {
  if (mReaders-- == 1) mNoReader.Set();
}

void ReadWriteLock::WriterUp() {
  ++mWriters;
  mNoWriter.Reset();
}

void ReadWriteLock::WriterDown() {
  if (mWriters-- == 1) mNoWriter.Set();
}

bool ReadWriteLock::AcquireRead() {
  const uint32_t tid = Platform::CurrentThreadId();
  StateGuard state(mState);
  state.Acquire();
  if (auto it = mThreads.find(tid); it != mThreads.end()) {
    ++it->second.reads;
    return true;
  }
  state.Release();
  SyncVector wait;
  wait.Append(&mState);
  wait.Append(&mNoWriter);
  if (!wait.WaitAll()) return false;
  state.Adopt();
  mThreads[tid] = Counts{1, 0};
  ReaderUp();
  return true;
}

bool ReadWriteLock::ReleaseRead() {
  const uint32_t tid = Platform::CurrentThreadId();
  StateGuard state(mState);
  state.Acquire();
  if (auto it = mThreads.find(tid); it != mThreads.end()) {
    Counts& c = it->second;
    --c.reads;
    if (c.writes <= 0 && c.reads <= 0) {
      mThreads.erase(it);
      ReaderDown();
    }
  }
  return true;
}

bool ReadWriteLock::AcquireWrite() {
  const uint32_t tid = Platform::CurrentThreadId();
  StateGuard state(mState);
  state.Acquire();
  auto it = mThreads.find(tid);
  if (it != mThreads.end() && it->second.writes > 0) {
    ++it->second.writes;
    return true;
  }
  if (it != mThreads.end()) {
    // A reader asks to write: only when no other thread holds the writer mutex.
    if (!mWriter.Wait(0)) return false;
    ReaderDown();
    WriterUp();
    if (mReaders != 0) {
      state.Release();
      SyncVector wait;
      wait.Append(&mState);
      wait.Append(&mNoReader);
      bool granted = false;
      try {
        granted = wait.WaitAll();
      } catch (...) {
        granted = false;
      }
      if (!granted) {
        state.Acquire();
        ReaderUp();
        WriterDown();
        mWriter.ReleaseMutex();
        return false;
      }
      state.Adopt();
      it = mThreads.find(tid);
    }
    ++it->second.writes;
    return true;
  }
  // A new writer: from now on new readers wait.
  WriterUp();
  state.Release();
  SyncVector wait;
  wait.Append(&mState);
  wait.Append(&mNoReader);
  wait.Append(&mWriter);
  bool granted = false;
  try {
    granted = wait.WaitAll();
  } catch (...) {
    state.Acquire();
    WriterDown();
    throw;
  }
  if (!granted) {
    state.Acquire();
    WriterDown();
    return false;
  }
  state.Adopt();
  mThreads[tid] = Counts{0, 1};
  return true;
}

bool ReadWriteLock::ReleaseWrite() {
  const uint32_t tid = Platform::CurrentThreadId();
  StateGuard state(mState);
  state.Acquire();
  auto it = mThreads.find(tid);
  if (it == mThreads.end()) return true;
  Counts& c = it->second;
  if (c.writes <= 0) return false;  // unbalanced: nothing to release, nothing changes
  if (--c.writes > 0) return true;
  mWriter.ReleaseMutex();
  WriterDown();
  if (c.reads > 0) {
    ReaderUp();  // still reads: a plain reader again
  } else {
    mThreads.erase(it);
  }
  return true;
}

int32_t ReadWriteLock::ReaderCount() {
  StateGuard state(mState);
  state.Acquire();
  return mReaders;
}

int32_t ReadWriteLock::WriterCount() {
  StateGuard state(mState);
  state.Acquire();
  return mWriters;
}

ReadWriteLock::WriteAcquire::WriteAcquire(ReadWriteLock& lock) : mLock(&lock) {
  if (!mLock->AcquireWrite()) {
    throw ZRXmsg("Write access refused: another thread is writing");
  }
}

}  // namespace Win32
