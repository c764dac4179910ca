// Kernel objects of our own over the C++ standard library: events, mutexes with owners,
// waitable timers and threads, waited on one at a time or as a set. All objects share one
// process-wide lock, so that a wait for all of a set can take them in one atomic step.
//
// Results of the waits follow the system's numbering: kWaitObject0 + i (object i is signalled
// and, for a mutex, now owned), kWaitAbandoned0 + i (mutex i was owned by a thread that ended;
// the caller now owns it), kWaitTimeout, or kWaitFailed with the last error set. Failing
// operations return false (or null) and set the calling thread's last error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitAbandoned0 = 0x80;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kMaximumWaitObjects = 64;
inline constexpr uint32_t kStillActive = 259;

class KernelObject;
using KernelHandle = std::shared_ptr<KernelObject>;

// The calling thread's id: the system's thread id (gettid), which fits 32 bits.
uint32_t CurrentThreadId();

KernelHandle CreateEventObject(bool manualReset, bool initiallySignalled);
bool SetEventObject(const KernelHandle& event);
bool ResetEventObject(const KernelHandle& event);

// A mutex owned by nobody. An owner may acquire it again; it is free after as many releases.
// Releasing by a thread that does not own it fails with kErrorNotOwner. When its owner ends,
// the mutex is abandoned: the next wait gets it with kWaitAbandoned0 + i.
KernelHandle CreateMutexObject();
bool ReleaseMutexObject(const KernelHandle& mutex);
uint32_t MutexOwner(const KernelHandle& mutex);  // 0 when free

// A timer that becomes signalled dueMs after it is set and then every periodMs (0: once). An
// automatic-reset timer is reset by the wait that it releases.
KernelHandle CreateTimerObject(bool manualReset);
bool SetTimerObject(const KernelHandle& timer, uint32_t dueMs, uint32_t periodMs);
bool CancelTimerObject(const KernelHandle& timer);

// A thread that is created suspended and runs work after ResumeThreadObject. It is signalled
// when the work has returned; the work's result is its exit code. The thread is never killed;
// resuming is the only way to let it end.
using ThreadWork = std::function<uint32_t()>;
KernelHandle CreateSuspendedThread(ThreadWork work, uint32_t& threadId);
bool ResumeThreadObject(const KernelHandle& thread);
// kStillActive while the thread has not ended.
bool GetThreadExitCode(const KernelHandle& thread, uint32_t& code);

uint32_t WaitForObject(const KernelHandle& object, uint32_t timeoutMs);
// Up to kMaximumWaitObjects distinct objects. waitAll: returns when every object is available
// at the same moment, and takes them all at once.
uint32_t WaitForObjects(const std::vector<KernelHandle>& objects, bool waitAll, uint32_t timeoutMs);

}  // namespace Platform
