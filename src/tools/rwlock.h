// A recursive reader/writer lock that prefers writers. A reader may ask to write (granted unless
// another reader is itself upgrading, refused at once then; a new writer that only waits goes
// after it) and a writer may take read access inside its write access.
//
// Readers on different threads share no lock and no written cache line: each thread keeps its
// own recursion counts in thread-local storage and announces itself in one padded shard of
// reader counts; only a thread that has to wait, and writers, take the state mutex. Once a
// thread's thread-local storage is gone (destructors at thread or process end), its counts live
// in a process-wide table instead. Like any lock it must outlive every call on it, releases
// included.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "tools/win32.h"

namespace Win32 {

// On cache lines of its own, so that readers never share a line with what the lock's owner
// writes (such as its reference count).
class alignas(64) ReadWriteLock {
 public:
  ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  // All four act for the calling thread; true when access was granted or released.
  bool AcquireRead();
  bool ReleaseRead();
  // False when a reader's upgrade is refused because another reader is upgrading; the caller
  // then still holds exactly its read access.
  bool AcquireWrite();
  // False, changing nothing, for a reader that holds no write access; a thread that holds
  // nothing gets true and changes nothing.
  bool ReleaseWrite();

  // Threads that read without writing, and threads that write or wait to write. Snapshots: a
  // thread in the middle of asking for read access may be counted for a moment.
  int32_t ReaderCount();
  int32_t WriterCount();

  class ReadAcquire {
   public:
    explicit ReadAcquire(ReadWriteLock& lock) : mLock(&lock) { mHeld = mLock->AcquireRead(); }
    ReadAcquire(ReadWriteLock* lock) : ReadAcquire(*lock) {}  // NOLINT: guards take pointers
    ~ReadAcquire() {
      if (mHeld) mLock->ReleaseRead();
    }
    ReadAcquire(const ReadAcquire&) = delete;
    ReadAcquire& operator=(const ReadAcquire&) = delete;

   private:
    ReadWriteLock* mLock;
    bool mHeld = false;
  };

  // Raises ZRXmsg when write access is refused, so that its user never writes without it.
  class WriteAcquire {
   public:
    explicit WriteAcquire(ReadWriteLock& lock);
    WriteAcquire(ReadWriteLock* lock) : WriteAcquire(*lock) {}  // NOLINT: guards take pointers
    ~WriteAcquire() { mLock->ReleaseWrite(); }
    WriteAcquire(const WriteAcquire&) = delete;
    WriteAcquire& operator=(const WriteAcquire&) = delete;

   private:
    ReadWriteLock* mLock;
  };

  static constexpr size_t kShards = 16;

 private:
  struct alignas(64) Shard {
    std::atomic<int32_t> readers{0};  // announced plain readers of the threads on this shard
  };

  bool NoReaders() const;
  void Announce(Shard& shard);
  void Withdraw(Shard& shard);
  void AcquireNewWrite();
  bool Upgrade();

  alignas(64) std::atomic<int32_t> mWriters{0};  // threads that write or wait to write
  Shard mShards[kShards];
  alignas(64) std::mutex mState;
  std::condition_variable mReadersMayEnter;  // no thread writes or waits to write
  std::condition_variable mWriterMayEnter;   // no writer holds access and no reader is left
  bool mClaimed = false;  // under mState: a writer holds access or an upgrade is waiting for it
};

}  // namespace Win32
