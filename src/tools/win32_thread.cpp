#include "tools/win32_thread.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/components.h"
#include "platform/last_error.h"
#include "tools/se_translate.h"

namespace Win32 {

struct Thread::StartState {
  std::atomic<bool> started{false};
  std::atomic<Thread*> self{nullptr};
};

namespace {

void WriteToStandardError(const char* text) {
  std::fprintf(stderr, "%s\n", text);
}

std::atomic<ThreadFailureHook> gFailureHook{&WriteToStandardError};

void ReportFailure(const std::string& what) noexcept {
  try {
    const std::string text =
        "Thread " + std::to_string(Platform::CurrentThreadId()) + " ended by an exception: " + what;
    if (ThreadFailureHook hook = gFailureHook.load()) hook(text.c_str());
  } catch (...) {
    // A report that cannot be made must not end the thread's orderly exit.
  }
}

}  // namespace

ThreadFailureHook SetThreadFailureHook(ThreadFailureHook hook) {
  return gFailureHook.exchange(hook != nullptr ? hook : &WriteToStandardError);
}

Thread::Thread() : Sync(nullptr), mState(std::make_shared<StartState>()) {
  Sync::AddRef();  // the creator's, taken over by the first owner
  mState->self = this;
  std::shared_ptr<StartState> state = mState;
  mHandle = Platform::CreateSuspendedThread([state] { return ThreadEntry(state); }, mThreadId);
  if (!mHandle) throw Exception();
  mCreatorThreadId = Platform::CurrentThreadId();
}

Thread::~Thread() {
  if (!mHandle) return;
  if (!mState->started.load()) {
    // Let the thread find the flag clear and end; it never touches this object then, so a
    // late end is harmless.
    mState->self = nullptr;
    Platform::ResumeThreadObject(mHandle);
    Platform::WaitForObject(mHandle, 2000);
  }
  // A started thread cannot be running its work here: it holds a reference to this object
  // until the work returns.
}

int32_t Thread::AddRef() {
  if (mCreatorReference.exchange(false)) return RefCount();
  return Sync::AddRef();
}

void Thread::Start() {
  if (mState->started.exchange(true)) return;
  Sync::AddRef();  // the thread's own, released by ThreadEntry when the work has returned
  if (!Platform::ResumeThreadObject(mHandle)) {
    mState->started = false;
    Release();
    throw Exception();
  }
}

bool Thread::Started() const {
  return mState->started.load();
}

uint32_t Thread::ExitCode() const {
  uint32_t code = Platform::kStillActive;
  Platform::GetThreadExitCode(mHandle, code);
  return code;
}

uint32_t Thread::ThreadEntry(const std::shared_ptr<StartState>& state) {
  InstallStructuredExceptionTranslation();
  if (!state->started.load()) return 0;
  Thread* self = state->self.load();
  uint32_t code = kThreadFailedExitCode;
  try {
    code = self->ThreadMain();
  } catch (const ZRXmsg& e) {
    ReportFailure(e.Message().Str());
  } catch (const se_error& e) {
    ReportFailure(e.Name());
  } catch (const Platform::ComError& e) {
    ReportFailure(ComErrorText(e).Str());
  } catch (const std::exception& e) {
    ReportFailure(e.what());
  } catch (...) {
    ReportFailure("unknown exception");
  }
  self->Release();  // may destroy the object, here on its own thread
  return code;
}

uint32_t MTAThread::ThreadMain() {
  Platform::EnterApartment(Platform::Apartment::MultiThreaded);
  struct Leave {
    ~Leave() { Platform::LeaveApartment(); }
  } leave;
  return Run();
}

}  // namespace Win32
