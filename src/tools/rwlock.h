// A recursive reader/writer lock that prefers writers, built from two mutexes, two
// manual-reset events and a table of per-thread counts. A reader may ask to write (granted when
// no other thread writes, refused at once otherwise) and a writer may take read access inside
// its write access.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "tools/win32.h"

namespace Win32 {

class ReadWriteLock {
 public:
  ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  // All four act for the calling thread; true when access was granted or released.
  bool AcquireRead();
  bool ReleaseRead();
  // False when a reader's upgrade is refused because another thread writes; the caller then
  // still holds exactly its read access.
  bool AcquireWrite();
  // False, changing nothing, for a thread that holds no write access.
  bool ReleaseWrite();

  // Threads that read without writing, and threads that write or wait to write.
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

 private:
  struct Counts {
    int32_t reads = 0;
    int32_t writes = 0;
  };
  class StateGuard;

  void ReaderUp();
  void ReaderDown();
  void WriterUp();
  void WriterDown();

  std::unordered_map<uint32_t, Counts> mThreads;
  int32_t mReaders = 0;  // threads that read without writing, not counting one being upgraded
  int32_t mWriters = 0;  // threads that write or wait to write
  Mutex mState;
  Mutex mWriter;
  Event mNoWriter;
  Event mNoReader;
};

}  // namespace Win32
