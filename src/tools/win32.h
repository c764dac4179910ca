// Reference-counted owners of kernel objects (events, mutexes, timers), their waits, and the
// exception that every failing call of this layer raises. Threads are in win32_thread.h, the
// process information in win32_process.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/kernel_objects.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"

namespace Win32 {

inline constexpr uint32_t kInfinite = Platform::kInfinite;

// A failed call: the Win32 code and the system's text for it.
class Exception : public ZRXmsg {
 public:
  Exception();  // the calling thread's last error
  explicit Exception(uint32_t code);
  uint32_t Code() const { return mCode; }

  // The system's text for a code; a code without one is looked up in the socket error table
  // ("WSA: <text>"), else "Unknown Error Code: <code>".
  static ZRString TextFor(uint32_t code);

 private:
  uint32_t mCode;
};

class Handle : public RefBase {
 public:
  explicit Handle(Platform::KernelHandle handle) : mHandle(std::move(handle)) {}
  virtual bool IsInvalid() const { return !mHandle; }
  const Platform::KernelHandle& Get() const { return mHandle; }

 protected:
  Platform::KernelHandle mHandle;
};

class Sync : public Handle {
 public:
  using Handle::Handle;
  // True when signalled (a mutex: now owned), false when the time-out elapsed. A wait that
  // finds a mutex abandoned releases the mutex again and raises Exception with code 735.
  bool Wait(uint32_t timeoutMs);
};

class Event : public Sync {
 public:
  Event(bool manualReset, bool initiallySignalled);
  void Set();
  void Reset();
};

class Mutex : public Sync {
 public:
  class AcquireTimeoutExc : public ZRXmsg {
   public:
    AcquireTimeoutExc() : ZRXmsg("AcquireTimeout") {}
  };

  Mutex();
  // Raises AcquireTimeoutExc when the time-out elapses first.
  void Acquire(uint32_t timeoutMs);
  // A thread that does not own the mutex gets Exception (ERROR_NOT_OWNER). Named apart from
  // RefBase::Release, which drops a reference.
  void ReleaseMutex();
  void ReleaseNoThrow() noexcept;
  // The id of the owning thread, 0 when free.
  uint32_t Owner() const;
};

// Signalled dueMs after Set and then every periodMs (0: once).
class WaitableTimer : public Sync {
 public:
  explicit WaitableTimer(bool manualReset);
  void Set(uint32_t dueMs, uint32_t periodMs);
  void Cancel();
};

// Waitable objects waited on together; the vector does not own them.
class SyncVector {
 public:
  SyncVector() { mItems.reserve(11); }
  void Append(Sync* item);
  size_t Count() const { return mItems.size(); }

  // Waits without time-out until all are available at once and takes them. An abandoned mutex
  // among them: everything the wait took is released and Exception 735 is raised.
  bool WaitAll();
  // Index of the first available object (taken), or -1 when the time-out elapsed.
  int32_t WaitAny(uint32_t timeoutMs);

 private:
  std::vector<Sync*> mItems;
};

// Closes an owned stream: fclose's result, the pointer set to null; 0 for a null pointer.
int CloseFile(FILE*& file);

}  // namespace Win32
