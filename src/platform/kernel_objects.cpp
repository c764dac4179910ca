/*
 * Events, mutexes, timers and threads are one record type whose kind decides which fields count. A
 * waiting thread lists its stack-held Waiter with each object, sleeps on it, and after waking
 * tests and takes the objects itself; whoever signals only changes state and notifies. Timers have
 * no thread behind them: a wait brings them up to date and limits its sleep to the earliest due
 * time. Ownership of a mutex is recorded in the object and in a per-thread list, and both must
 * change together under the kernel lock.
 */
#include "platform/kernel_objects.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/last_error.h"

namespace Platform {

using Clock = std::chrono::steady_clock;

namespace {

struct Waiter {
  std::condition_variable cv;
};

struct OwnedMutexes;

}  // namespace

class KernelObject {
 public:
  enum class Kind { Event, Mutex, Timer, Thread };

  explicit KernelObject(Kind k) : kind(k) {}
  ~KernelObject();

  Kind kind;
  bool manualReset = false;
  bool signalled = false;
  std::vector<Waiter*> waiters;

  // Mutex.
  uint32_t owner = 0;
  uint32_t recursion = 0;
  bool abandoned = false;
  // Non-null exactly while owner is non-zero; points at the owning thread's list, so that another
  // thread can delete the entry.
  OwnedMutexes* ownerRecord = nullptr;

  // Timer.
  bool armed = false;
  Clock::time_point due{};
  uint32_t periodMs = 0;

  // Thread.
  uint32_t threadId = 0;
  bool resumed = false;
  bool ended = false;
  uint32_t exitCode = kStillActive;
  ThreadWork work;
  std::condition_variable gate;  // the thread's start-up hand-shake with its creator
};

namespace {

// Every kernel object is guarded by this one lock; see the header.
std::mutex& KernelLock() {
  // Never destroyed, so detached threads and thread_local destructors can still lock it during
  // process exit.
  static std::mutex* m = new std::mutex();
  return *m;
}

void NotifyWaiters(KernelObject& o) {
  // Wakes each waiter, also for an automatic-reset object that one wait will consume: the first to
  // get the lock takes it, the others find it unavailable and sleep again.
  for (Waiter* w : o.waiters) w->cv.notify_one();
}

// The mutexes a thread owns, so that they are abandoned when it ends.
struct OwnedMutexes {
  std::vector<KernelObject*> list;

  void Remove(KernelObject* m) {
    const auto it = std::find(list.begin(), list.end(), m);
    if (it != list.end()) list.erase(it);
  }

  // Called with the kernel lock held.
  void AbandonAll() {
    for (KernelObject* m : list) {
      m->owner = 0;
      m->recursion = 0;
      m->abandoned = true;
      m->ownerRecord = nullptr;
      NotifyWaiters(*m);
    }
    list.clear();
  }

  ~OwnedMutexes() {
    std::lock_guard<std::mutex> g(KernelLock());
    AbandonAll();
  }
};

OwnedMutexes& ThisThreadsMutexes() {
  thread_local OwnedMutexes owned;
  return owned;
}

// Timers turn signalled lazily, whenever someone looks at them.
void UpdateTimer(KernelObject& t, Clock::time_point now) {
  if (!t.armed || now < t.due) return;
  t.signalled = true;
  if (t.periodMs == 0) {
    t.armed = false;
    return;
  }
  const auto period = std::chrono::milliseconds(t.periodMs);
  // With a period of 100 ms and due at 1000, a look at 1030 moves due to 1100 and keeps the
  // rhythm; a look at 1350 finds 1100 past too and moves it to 1450.
  t.due += period;
  // Missed periods are not queued up: the timer fires once and continues from now.
  if (t.due <= now) t.due = now + period;
}

bool Available(KernelObject& o, uint32_t tid, Clock::time_point now) {
  switch (o.kind) {
    case KernelObject::Kind::Mutex:
      return o.owner == 0 || o.owner == tid;
    case KernelObject::Kind::Timer:
      UpdateTimer(o, now);
      return o.signalled;
    case KernelObject::Kind::Thread:
      return o.ended;
    case KernelObject::Kind::Event:
      return o.signalled;
  }
  return false;
}

// Takes an available object for the waiter; true when it was an abandoned mutex.
bool Take(KernelObject& o, uint32_t tid) {
  switch (o.kind) {
    case KernelObject::Kind::Mutex: {
      if (o.owner == tid) {
        ++o.recursion;
        return false;
      }
      o.owner = tid;
      o.recursion = 1;
      OwnedMutexes& mine = ThisThreadsMutexes();
      o.ownerRecord = &mine;
      mine.list.push_back(&o);
      const bool wasAbandoned = o.abandoned;
      o.abandoned = false;
      return wasAbandoned;
    }
    case KernelObject::Kind::Event:
    case KernelObject::Kind::Timer:
      if (!o.manualReset) o.signalled = false;
      return false;
    case KernelObject::Kind::Thread:
      return false;
  }
  return false;
}

bool CheckKind(const KernelHandle& h, KernelObject::Kind kind) {
  if (h && h->kind == kind) return true;
  SetLastError(kErrorInvalidHandle);
  return false;
}

thread_local uint32_t tThreadId = 0;

}  // namespace

KernelObject::~KernelObject() {
  if (kind == Kind::Mutex) {
    // The last handle may go while the mutex is still owned; without this the owner's list would
    // keep a dangling pointer for AbandonAll. The lock is not recursive, so the last handle to a
    // mutex must not be dropped while holding it.
    std::lock_guard<std::mutex> g(KernelLock());
    if (ownerRecord != nullptr) ownerRecord->Remove(this);
  }
}

uint32_t CurrentThreadId() {
  // Asks the system once per thread; Linux thread ids are non-zero, so 0 can mean "not yet asked"
  // here and "free" in owner.
  if (tThreadId == 0) tThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  return tThreadId;
}

KernelHandle CreateEventObject(bool manualReset, bool initiallySignalled) {
  auto e = std::make_shared<KernelObject>(KernelObject::Kind::Event);
  e->manualReset = manualReset;
  e->signalled = initiallySignalled;
  return e;
}

bool SetEventObject(const KernelHandle& event) {
  if (!CheckKind(event, KernelObject::Kind::Event)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  event->signalled = true;
  NotifyWaiters(*event);
  return true;
}

bool ResetEventObject(const KernelHandle& event) {
  if (!CheckKind(event, KernelObject::Kind::Event)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  event->signalled = false;
  return true;
}

KernelHandle CreateMutexObject() {
  return std::make_shared<KernelObject>(KernelObject::Kind::Mutex);
}

bool ReleaseMutexObject(const KernelHandle& mutex) {
  if (!CheckKind(mutex, KernelObject::Kind::Mutex)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  if (mutex->owner == 0 || mutex->owner != CurrentThreadId()) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  if (--mutex->recursion == 0) {
    mutex->owner = 0;
    if (mutex->ownerRecord != nullptr) mutex->ownerRecord->Remove(mutex.get());
    mutex->ownerRecord = nullptr;
    NotifyWaiters(*mutex);
  }
  return true;
}

uint32_t MutexOwner(const KernelHandle& mutex) {
  if (!CheckKind(mutex, KernelObject::Kind::Mutex)) return 0;
  std::lock_guard<std::mutex> g(KernelLock());
  return mutex->owner;
}

KernelHandle CreateTimerObject(bool manualReset) {
  auto t = std::make_shared<KernelObject>(KernelObject::Kind::Timer);
  t->manualReset = manualReset;
  return t;
}

bool SetTimerObject(const KernelHandle& timer, uint32_t dueMs, uint32_t periodMs) {
  if (!CheckKind(timer, KernelObject::Kind::Timer)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  timer->signalled = false;
  timer->armed = true;
  timer->due = Clock::now() + std::chrono::milliseconds(dueMs);
  timer->periodMs = periodMs;
  NotifyWaiters(*timer);  // waiters recompute their wake-up time
  return true;
}

bool CancelTimerObject(const KernelHandle& timer) {
  if (!CheckKind(timer, KernelObject::Kind::Timer)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  // A signal already recorded stays. Waiters need no notification: one that wakes at the old due
  // time finds nothing and computes a new wake-up.
  timer->armed = false;
  return true;
}

// The new thread reports its id through gate and then sleeps on the same gate until resumed. It
// holds a handle of its own, so the object outlives the creator's handle.
KernelHandle CreateSuspendedThread(ThreadWork work, uint32_t& threadId) {
  auto t = std::make_shared<KernelObject>(KernelObject::Kind::Thread);
  t->work = std::move(work);
  try {
    std::thread([t]() mutable {
      {
        std::unique_lock<std::mutex> lk(KernelLock());
        t->threadId = CurrentThreadId();
        t->gate.notify_all();
        // The thread holds the lock from publishing its id until it sleeps, and the flag covers
        // spurious wake-ups.
        t->gate.wait(lk, [&] { return t->resumed; });
      }
      // Stays the exit code when work throws.
      uint32_t code = 1;
      try {
        code = t->work();
      } catch (...) {
        // The owner's entry routine records exceptions; one that still arrives here must not
        // end the process.
      }
      // Done without the lock: destroying the captures may drop the last handle to a mutex, whose
      // destructor takes the lock.
      t->work = nullptr;
      {
        std::lock_guard<std::mutex> g(KernelLock());
        // Like the system: a thread's mutexes are abandoned before the thread counts as ended.
        ThisThreadsMutexes().AbandonAll();
        t->exitCode = code;
        t->ended = true;
        NotifyWaiters(*t);
      }
      t.reset();
    }).detach();
  } catch (const std::system_error& e) {
    SetLastErrorFromErrno(e.code().value());
    return nullptr;
  } catch (const std::bad_alloc&) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  std::unique_lock<std::mutex> lk(KernelLock());
  t->gate.wait(lk, [&] { return t->threadId != 0; });
  threadId = t->threadId;
  return t;
}

bool ResumeThreadObject(const KernelHandle& thread) {
  if (!CheckKind(thread, KernelObject::Kind::Thread)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  thread->resumed = true;
  thread->gate.notify_all();
  return true;
}

bool GetThreadExitCode(const KernelHandle& thread, uint32_t& code) {
  if (!CheckKind(thread, KernelObject::Kind::Thread)) return false;
  std::lock_guard<std::mutex> g(KernelLock());
  code = thread->exitCode;
  return true;
}

namespace {

uint32_t WaitFor(const KernelHandle* objects, size_t n, bool waitAll, uint32_t timeoutMs) {
  if (n == 0 || n > kMaximumWaitObjects) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!objects[i]) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
    for (size_t j = 0; j < i; ++j) {
      if (objects[j] == objects[i]) {
        SetLastError(kErrorInvalidParameter);
        return kWaitFailed;
      }
    }
  }
  const uint32_t tid = CurrentThreadId();
  const bool forever = timeoutMs == kInfinite;
  // A timeout of 0 gives a deadline that has passed at the first check: the objects are tested
  // once and the wait never sleeps.
  const Clock::time_point deadline =
      forever ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);

  // Lives on this stack, so each return after registration goes through unregister with the lock
  // still held.
  Waiter self;
  bool registered = false;
  std::unique_lock<std::mutex> lk(KernelLock());
  const auto unregister = [&] {
    if (!registered) return;
    for (size_t i = 0; i < n; ++i) {
      auto& w = objects[i]->waiters;
      w.erase(std::remove(w.begin(), w.end(), &self), w.end());
    }
    registered = false;
  };

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (waitAll) {
      bool all = true;
      // Available is called before all is tested, so each timer is updated even after a miss. Were
      // an expired timer skipped, its past due time would make the sleep below end at once and the
      // loop spin.
      for (size_t i = 0; i < n; ++i) all = Available(*objects[i], tid, now) && all;
      if (all) {
        unregister();
        uint32_t result = kWaitObject0;
        for (size_t i = 0; i < n; ++i) {
          // Each object is taken; the first abandoned one sets the result. With objects 1 and 2 of
          // three abandoned it is 0x80 + 1 = 0x81.
          if (Take(*objects[i], tid) && result == kWaitObject0) {
            result = kWaitAbandoned0 + static_cast<uint32_t>(i);
          }
        }
        return result;
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (Available(*objects[i], tid, now)) {
          unregister();
          const bool abandoned = Take(*objects[i], tid);
          return (abandoned ? kWaitAbandoned0 : kWaitObject0) + static_cast<uint32_t>(i);
        }
      }
    }
    // Checked after the objects, so one that is available at the deadline still counts.
    if (!forever && now >= deadline) {
      unregister();
      return kWaitTimeout;
    }
    if (!registered) {
      // The lock is held from the test above until the wait releases it, so no signal can slip in
      // between.
      for (size_t i = 0; i < n; ++i) objects[i]->waiters.push_back(&self);
      registered = true;
    }
    Clock::time_point wake = deadline;
    for (size_t i = 0; i < n; ++i) {
      const KernelObject& o = *objects[i];
      // With 500 ms left and a timer due in 200, the thread wakes after 200 and the next pass
      // fires the timer.
      if (o.kind == KernelObject::Kind::Timer && o.armed) wake = std::min(wake, o.due);
    }
    if (wake == Clock::time_point::max()) {
      self.cv.wait(lk);
    } else {
      self.cv.wait_until(lk, wake);
    }
  }
}

}  // namespace

uint32_t WaitForObject(const KernelHandle& object, uint32_t timeoutMs) {
  return WaitFor(&object, 1, false, timeoutMs);
}

uint32_t WaitForObjects(const std::vector<KernelHandle>& objects, bool waitAll,
                        uint32_t timeoutMs) {
  return WaitFor(objects.data(), objects.size(), waitAll, timeoutMs);
}

}  // namespace Platform
