/*
 * Checks the life of a Win32::Thread from suspended creation through one start to its exit code
 * and destruction. TestThread runs a function supplied by the test and signals an event from its
 * destructor, so a test can tell the end of the work, seen through Wait or a kernel handle, from
 * the end of the object, seen through the event. Most scenarios vary who drops the last reference:
 * the owner, or the thread itself. Tests that make threads fail install a recording hook first and
 * put the previous one back at the end.
 */
#include "tools/win32_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/components.h"
#include "platform/kernel_objects.h"

namespace {

// A thread whose work is a function; it reports its destruction through an event.
class TestThread : public Win32::Thread {
 public:
  explicit TestThread(std::function<uint32_t()> work, Platform::KernelHandle destroyed = nullptr)
      : mWork(std::move(work)), mDestroyed(std::move(destroyed)) {}
  // The event is set in the destructor body, so a waiter learns that destruction has begun, not
  // that the members and the base are already gone.
  ~TestThread() override {
    if (mDestroyed) Platform::SetEventObject(mDestroyed);
  }
  // Atomic because the started thread increments it while the object is also visible to the test
  // thread.
  std::atomic<int> runs{0};

 protected:
  uint32_t Run() override {
    ++runs;
    return mWork();
  }

 private:
  std::function<uint32_t()> mWork;
  Platform::KernelHandle mDestroyed;
};

// Works from the kernel handle alone, so it can be used after the thread object has gone. The wait
// must come first: until the thread ends, the exit code is the still-active value.
uint32_t ExitCodeOf(const Platform::KernelHandle& h) {
  Platform::WaitForObject(h, Platform::kInfinite);
  uint32_t code = 0;
  Platform::GetThreadExitCode(h, code);
  return code;
}

TEST(Win32Thread, CreatedSuspendedAndStartedOnce) {
  IRefPtr<TestThread> t(new TestThread([] { return 5u; }));
  EXPECT_FALSE(t->Started());
  EXPECT_EQ(t->CreatorThreadId(), Platform::CurrentThreadId());
  EXPECT_NE(t->ThreadId(), t->CreatorThreadId());
  EXPECT_FALSE(t->Wait(20));  // nothing runs before Start
  EXPECT_EQ(t->ExitCode(), Platform::kStillActive);
  t->Start();
  // The second call must have no effect; a repeated run would show as 2 in the counter below.
  t->Start();
  EXPECT_TRUE(t->Wait(Win32::kInfinite));
  EXPECT_EQ(t->runs.load(), 1);
  EXPECT_EQ(t->ExitCode(), 5u);
}

TEST(Win32Thread, DestroyedWithoutStartNeverRuns) {
  std::atomic<bool> ran{false};
  Platform::KernelHandle handle;
  {
    IRefPtr<TestThread> t(new TestThread([&] {
      ran = true;
      return 9u;
    }));
    // A handle kept outside the scope lets the exit code be read after the only owner has let go.
    handle = t->Get();
  }
  // The work would have returned 9, so 0 shows that the thread ended without entering it.
  EXPECT_EQ(ExitCodeOf(handle), 0u);
  EXPECT_FALSE(ran);
}

TEST(Win32Thread, OwnerReleasingARunningThreadDoesNotCutItShort) {
  Platform::KernelHandle go = Platform::CreateEventObject(true, false);
  Platform::KernelHandle destroyed = Platform::CreateEventObject(true, false);
  std::atomic<bool> finished{false};
  Platform::KernelHandle handle;
  {
    IRefPtr<TestThread> t(new TestThread(
        [&] {
          // Blocks the work until the test sets the event, which guarantees that the owner lets go
          // of a thread that is still running.
          Platform::WaitForObject(go, Platform::kInfinite);
          finished = true;
          return 3u;
        },
        destroyed));
    t->Start();
    handle = t->Get();
  }  // the owner lets go while the work waits
  // A zero timeout only polls. This check has to stand before the event is set, while the work is
  // certainly still blocked and the object must therefore still exist.
  EXPECT_EQ(Platform::WaitForObject(destroyed, 0), Platform::kWaitTimeout);
  Platform::SetEventObject(go);
  EXPECT_EQ(ExitCodeOf(handle), 3u);
  EXPECT_TRUE(finished);
  // The last reference went on the thread itself.
  EXPECT_EQ(Platform::WaitForObject(destroyed, Platform::kInfinite), Platform::kWaitObject0);
}

TEST(Win32Thread, FinishedThreadIsDestroyedByItsOwner) {
  Platform::KernelHandle destroyed = Platform::CreateEventObject(true, false);
  IRefPtr<TestThread> t(new TestThread([] { return 0u; }, destroyed));
  t->Start();
  ASSERT_TRUE(t->Wait(Win32::kInfinite));
  // The thread's own reference may still be on its way out; the owner's goes last or not.
  t = nullptr;
  EXPECT_EQ(Platform::WaitForObject(destroyed, Platform::kInfinite), Platform::kWaitObject0);
}

std::string gReported;
// The reported text goes into a plain string without a lock, so a test may read it only after Wait
// has returned for the failing thread.
void Record(const char* text) {
  gReported = text;
}

TEST(Win32Thread, EscapingExceptionsAreReportedAndEndTheThread) {
  struct Case {
    const char* name;
    std::function<uint32_t()> work;
    const char* expected;
  };
  const Case cases[] = {
      {"ZRXmsg", []() -> uint32_t { throw ZRXmsg("map load failed"); }, "map load failed"},
      {"std", []() -> uint32_t { throw std::runtime_error("bad"); }, "bad"},
      {"COM", []() -> uint32_t { throw Platform::ComError(Platform::kHrFail, u"console gone"); },
       "console gone"},
      {"other", []() -> uint32_t { throw 42; }, "unknown exception"},
  };
  const Win32::ThreadFailureHook previous = Win32::SetThreadFailureHook(&Record);
  for (const Case& c : cases) {
    gReported.clear();
    IRefPtr<TestThread> t(new TestThread(c.work));
    t->Start();
    ASSERT_TRUE(t->Wait(Win32::kInfinite));
    EXPECT_EQ(t->ExitCode(), Win32::kThreadFailedExitCode) << c.name;
    EXPECT_NE(gReported.find(c.expected), std::string::npos) << c.name << ": " << gReported;
    // The report must name the failing thread by its decimal id, besides carrying the exception's
    // text.
    EXPECT_NE(gReported.find(std::to_string(t->ThreadId())), std::string::npos) << gReported;
  }
  Win32::SetThreadFailureHook(previous);
}

// Starts itself as the last step of its constructor, as the calculation and log-save threads do.
class SelfStarting : public TestThread {
 public:
  SelfStarting(std::function<uint32_t()> work, Platform::KernelHandle destroyed)
      : TestThread(std::move(work), std::move(destroyed)) {
    // The new thread may call the virtual Run while this constructor is still on the stack. That
    // works because the base part, with its function and event, is complete by now and this class
    // adds no fields or overrides.
    Start();
  }
};

TEST(Win32ThreadStress, SelfStartingThreadWhoseWorkEndsAtOnceOutlivesItsCreation) {
  const Win32::ThreadFailureHook previous = Win32::SetThreadFailureHook(&Record);
  const std::pair<const char*, std::function<uint32_t()>> works[] = {
      {"returns", [] { return 1u; }}, {"throws", []() -> uint32_t { throw ZRXmsg("at once"); }}};
  for (const auto& [name, work] : works) {
    // Repeated because the outcome depends on timing: the thread may finish before or after the
    // creator has taken its reference.
    for (int i = 0; i < 200; ++i) {
      Platform::KernelHandle destroyed = Platform::CreateEventObject(true, false);
      IRefPtr<SelfStarting> t(new SelfStarting(work, destroyed));
      ASSERT_TRUE(t->Wait(Win32::kInfinite)) << name;
      EXPECT_EQ(t->runs.load(), 1) << name;
      // The work is over but the creator still holds the object, so its destructor must not have
      // run yet.
      EXPECT_EQ(Platform::WaitForObject(destroyed, 0), Platform::kWaitTimeout) << name;
      t = nullptr;  // the creator's reference is the last one now
      EXPECT_EQ(Platform::WaitForObject(destroyed, Platform::kInfinite), Platform::kWaitObject0)
          << name;
    }
  }
  Win32::SetThreadFailureHook(previous);
}

class ApartmentProbe : public Win32::MTAThread {
 public:
  // A plain bool is enough: the thread writes it before it ends and the test reads it after Wait.
  bool inside = false;

 protected:
  uint32_t Run() override {
    inside = Platform::InApartment();
    return 0;
  }
};

TEST(Win32Thread, MTAThreadRunsInsideTheApartment) {
  const auto before = Platform::ApartmentCallCounts();
  IRefPtr<ApartmentProbe> t(new ApartmentProbe());
  t->Start();
  ASSERT_TRUE(t->Wait(Win32::kInfinite));
  EXPECT_TRUE(t->inside);
  const auto after = Platform::ApartmentCallCounts();
  // Differences with a lower bound are compared, not exact counts, so entries made elsewhere in
  // the process do not upset the test.
  EXPECT_GE(after.entered - before.entered, 1u);
  EXPECT_GE(after.left - before.left, 1u);
}

}  // namespace
