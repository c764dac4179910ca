// Threads of the system's own: created suspended, started once, running the virtual Run.
//
// A started thread holds a reference to its own object until its work has returned, so the
// object outlives the work whoever releases it; a thread is never killed. The object must
// therefore live on the heap and be owned through IRefPtr. It is born holding the reference of
// its creator, which the first owner (the creator's IRefPtr) takes over: so a thread that starts
// itself in its constructor and whose work ends at once cannot free the object before the
// creator owns it. Destroying an object that was never started lets its thread end without
// running the work.
//
// Every exception that leaves the work is caught, reported through the failure hook below, and
// ends the thread with kThreadFailedExitCode; the process goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "tools/win32.h"

namespace Win32 {

// The exit code of a thread whose work ended with an exception.
inline constexpr uint32_t kThreadFailedExitCode = 2147483647;

class Thread : public Sync {
 public:
  Thread();
  ~Thread() override;

  // The first call takes over the reference that the object was born with.
  int32_t AddRef() override;

  // Sets the started flag and lets the thread run ThreadMain. Only the first call counts.
  void Start();

  uint32_t ThreadId() const { return mThreadId; }
  uint32_t CreatorThreadId() const { return mCreatorThreadId; }
  bool Started() const;
  // The thread's exit code; Platform::kStillActive while it runs or waits to be started.
  uint32_t ExitCode() const;

 protected:
  virtual uint32_t Run() = 0;
  virtual uint32_t ThreadMain() { return Run(); }

 private:
  struct StartState;
  static uint32_t ThreadEntry(const std::shared_ptr<StartState>& state);

  std::shared_ptr<StartState> mState;
  std::atomic<bool> mCreatorReference{true};
  uint32_t mThreadId = 0;
  uint32_t mCreatorThreadId = 0;
};

// Runs its work inside the multithreaded apartment.
class MTAThread : public Thread {
 protected:
  uint32_t ThreadMain() override;
};

// Where ThreadEntry reports an exception that left a thread's work: one text naming the thread
// and the exception. The default writes the text as a line to the standard error stream; the
// system log installs its own writer. Returns the previous hook.
using ThreadFailureHook = void (*)(const char* text);
ThreadFailureHook SetThreadFailureHook(ThreadFailureHook hook);

}  // namespace Win32
