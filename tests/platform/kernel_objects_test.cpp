/*
 * Checks events, mutexes, timers and threads that follow the Win32 wait rules, together with the
 * last-error value of each thread. Objects are created as handles and waited on singly or in
 * groups; a successful wait may change the object, by resetting an automatic event or timer or by
 * taking ownership of a mutex. Most checks therefore poll with a timeout of 0 and depend on the
 * order of the waits before them. Where threads meet, events or joins fix the order, not sleeps.
 */
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/last_error.h"

namespace {

using namespace Platform;

TEST(KernelEvents, ResetModesAndInitialStates) {
  struct Case {
    bool manual;
    bool initial;
    bool firstWait;
    bool secondWait;  // without a Set in between
  };
  const Case cases[] = {
      {true, true, true, true},
      {true, false, false, false},
      {false, true, true, false},  // the wait that it releases resets it
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    // A wait with timeout 0 only polls. For the row {false, true} the first poll takes the signal
    // and the second times out; a manual event answers both polls alike.
    KernelHandle e = CreateEventObject(c.manual, c.initial);
    EXPECT_EQ(WaitForObject(e, 0) == kWaitObject0, c.firstWait) << c.manual << c.initial;
    EXPECT_EQ(WaitForObject(e, 0) == kWaitObject0, c.secondWait) << c.manual << c.initial;
    ASSERT_TRUE(SetEventObject(e));
    EXPECT_EQ(WaitForObject(e, 0), kWaitObject0);
    // A manual event is still signalled after the wait above and needs this reset; for an
    // automatic one the wait has already done it, and the reset still succeeds.
    ASSERT_TRUE(ResetEventObject(e));
    EXPECT_EQ(WaitForObject(e, 0), kWaitTimeout);
  }
}

TEST(KernelThreadWaits, SetOnAnotherThreadWakesABlockedWaiter) {
  KernelHandle e = CreateEventObject(false, false);
  uint32_t result = 0;
  std::thread waiter([&] { result = WaitForObject(e, kInfinite); });
  // The set may come before the waiter has begun to wait. The event then stays signalled until
  // that wait takes it, so both orders end the same way.
  ASSERT_TRUE(SetEventObject(e));
  waiter.join();
  EXPECT_EQ(result, kWaitObject0);
}

TEST(KernelMutexes, RecursionOwnerAndReleaseByNonOwner) {
  KernelHandle m = CreateMutexObject();
  EXPECT_EQ(MutexOwner(m), 0u);
  ASSERT_EQ(WaitForObject(m, 0), kWaitObject0);
  // The owner can take the mutex again without blocking, but then owes one release for each wait.
  ASSERT_EQ(WaitForObject(m, 0), kWaitObject0);
  EXPECT_EQ(MutexOwner(m), CurrentThreadId());
  std::thread([&] {
    EXPECT_EQ(WaitForObject(m, 0), kWaitTimeout);
    // Cleared first, so that the code read below must come from this thread's failed release.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutexObject(m));
    EXPECT_EQ(GetLastError(), kErrorNotOwner);
  }).join();
  EXPECT_TRUE(ReleaseMutexObject(m));
  EXPECT_EQ(MutexOwner(m), CurrentThreadId());  // once more to go
  EXPECT_TRUE(ReleaseMutexObject(m));
  EXPECT_EQ(MutexOwner(m), 0u);
  EXPECT_FALSE(ReleaseMutexObject(m));
  EXPECT_EQ(GetLastError(), kErrorNotOwner);
}

TEST(KernelThreadWaits, MutexOfAnEndedOwnerIsAbandonedOnce) {
  KernelHandle m = CreateMutexObject();
  // The thread ends while it owns the mutex, and the join makes sure that it has ended before the
  // checks.
  std::thread([&] { ASSERT_EQ(WaitForObject(m, 0), kWaitObject0); }).join();
  EXPECT_EQ(MutexOwner(m), 0u);
  // An abandoned result still hands over ownership, so this thread must release the mutex like any
  // other owner.
  EXPECT_EQ(WaitForObject(m, 0), kWaitAbandoned0);
  EXPECT_EQ(MutexOwner(m), CurrentThreadId());
  ASSERT_TRUE(ReleaseMutexObject(m));
  EXPECT_EQ(WaitForObject(m, 0), kWaitObject0);  // abandonment is reported once
  ASSERT_TRUE(ReleaseMutexObject(m));
}

TEST(KernelThreadWaits, WaitAllTakesNothingUntilEverythingIsAvailable) {
  KernelHandle m = CreateMutexObject();
  KernelHandle e = CreateEventObject(false, true);
  KernelHandle held = CreateEventObject(true, false);
  KernelHandle release = CreateEventObject(true, false);
  std::thread owner([&] {
    WaitForObject(m, kInfinite);
    SetEventObject(held);
    WaitForObject(release, kInfinite);
    ReleaseMutexObject(m);
  });
  // From here on the other thread is known to own the mutex and keeps it until "release" is set,
  // so the timeout below does not depend on scheduling.
  ASSERT_EQ(WaitForObject(held, kInfinite), kWaitObject0);
  EXPECT_EQ(WaitForObjects({m, e}, true, 20), kWaitTimeout);
  // The automatic-reset event was not taken by the failed wait for all.
  EXPECT_EQ(WaitForObjects({m, e}, false, 0), kWaitObject0 + 1);
  SetEventObject(e);
  SetEventObject(release);
  // The owner may still hold the mutex at this point; the wait lasts until it has let go.
  EXPECT_EQ(WaitForObjects({m, e}, true, kInfinite), kWaitObject0);
  owner.join();
  EXPECT_EQ(MutexOwner(m), CurrentThreadId());
  // The successful wait for all took the event along with the mutex.
  EXPECT_EQ(WaitForObject(e, 0), kWaitTimeout);
  ReleaseMutexObject(m);
}

TEST(KernelThreadWaits, WaitAllReportsTheAbandonedMutexAndOwnsAll) {
  KernelHandle free = CreateMutexObject();
  KernelHandle orphan = CreateMutexObject();
  std::thread([&] { WaitForObject(orphan, 0); }).join();
  // The result is kWaitAbandoned0 plus the index of the abandoned mutex, here 1. The free mutex at
  // index 0 is taken as well, so both have to be released.
  EXPECT_EQ(WaitForObjects({free, orphan}, true, 0), kWaitAbandoned0 + 1);
  EXPECT_EQ(MutexOwner(free), CurrentThreadId());
  EXPECT_EQ(MutexOwner(orphan), CurrentThreadId());
  ReleaseMutexObject(free);
  ReleaseMutexObject(orphan);
}

TEST(KernelObjects, BadWaitArgumentsFail) {
  KernelHandle e = CreateEventObject(true, true);
  struct Case {
    const char* name;
    std::vector<KernelHandle> objects;
    uint32_t error;
  };
  const Case cases[] = {
      {"empty", {}, kErrorInvalidParameter},
      {"duplicate", {e, e}, kErrorInvalidParameter},
      {"null", {e, nullptr}, kErrorInvalidHandle},
      {"too many", std::vector<KernelHandle>(kMaximumWaitObjects + 1, e), kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a code left by the case before cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(WaitForObjects(c.objects, true, 0), kWaitFailed) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // Operations on the wrong kind of object.
  KernelHandle m = CreateMutexObject();
  EXPECT_FALSE(SetEventObject(m));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(ReleaseMutexObject(e));
  EXPECT_FALSE(SetTimerObject(e, 1, 0));
}

TEST(KernelTimers, OnceAndPeriodicAndCancelled) {
  KernelHandle once = CreateTimerObject(false);
  EXPECT_EQ(WaitForObject(once, 0), kWaitTimeout);  // never set
  // With a period of 0 the timer signals once; the next wait takes that signal and the one after
  // finds nothing.
  ASSERT_TRUE(SetTimerObject(once, 5, 0));
  EXPECT_EQ(WaitForObject(once, 5000), kWaitObject0);
  EXPECT_EQ(WaitForObject(once, 20), kWaitTimeout);

  KernelHandle periodic = CreateTimerObject(false);
  ASSERT_TRUE(SetTimerObject(periodic, 1, 2));
  // Each wait uses up one signal, so three successes need three periods. The long timeout is only
  // an upper bound for a slow machine.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForObject(periodic, 5000), kWaitObject0) << i;
  ASSERT_TRUE(CancelTimerObject(periodic));
  // The result is not checked, because whether a signal is left over depends on timing.
  WaitForObject(periodic, 0);  // a period that fell due before the cancel
  EXPECT_EQ(WaitForObject(periodic, 20), kWaitTimeout);

  KernelHandle manual = CreateTimerObject(true);
  ASSERT_TRUE(SetTimerObject(manual, 0, 0));
  EXPECT_EQ(WaitForObject(manual, 5000), kWaitObject0);
  EXPECT_EQ(WaitForObject(manual, 0), kWaitObject0);  // stays signalled until set again
}

TEST(KernelThreads, CreatedSuspendedRunAfterResumeAndSignalAtEnd) {
  KernelHandle ran = CreateEventObject(true, false);
  uint32_t tid = 0;
  uint32_t inside = 0;
  // The id is filled in before the thread runs, so it can be compared later with what the thread
  // sees itself.
  KernelHandle t = CreateSuspendedThread(
      [&] {
        inside = CurrentThreadId();
        SetEventObject(ran);
        return 7u;
      },
      tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, CurrentThreadId());
  uint32_t code = 0;
  ASSERT_TRUE(GetThreadExitCode(t, code));
  // Until the thread has ended, the exit code reads as kStillActive, also while it is suspended.
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(WaitForObject(ran, 20), kWaitTimeout);
  ASSERT_TRUE(ResumeThreadObject(t));
  // The handle is signalled at the thread's end, so "inside" has been written by the time it is
  // read here.
  EXPECT_EQ(WaitForObject(t, kInfinite), kWaitObject0);
  EXPECT_EQ(inside, tid);
  ASSERT_TRUE(GetThreadExitCode(t, code));
  EXPECT_EQ(code, 7u);
}

TEST(KernelThreads, IdsAreTheSystemsThreadIds) {
  EXPECT_EQ(CurrentThreadId(), static_cast<uint32_t>(::syscall(SYS_gettid)));
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, CurrentThreadId());
}

TEST(LastError, ErrnoMapsOntoWin32Codes) {
  struct Case {
    int error;
    uint32_t code;
  };
  // Several errno values share a code, such as EACCES and EPERM with 5, so the mapping cannot be
  // reversed.
  const Case cases[] = {
      {0, 0},         {ENOENT, 2},         {ENOTDIR, 3},  {EMFILE, 4},      {EACCES, 5},
      {EPERM, 5},     {EBADF, 6},          {ENOMEM, 8},   {EAGAIN, 8},      {EEXIST, 80},
      {EINVAL, 87},   {EPIPE, 109},        {ENOSPC, 112}, {ETIMEDOUT, 121}, {EBUSY, 170},
      {ENOEXEC, 193}, {ENAMETOOLONG, 206}, {EIO, 1117},   {EDOM, 1359},
  };
  for (const Case& c : cases) EXPECT_EQ(Win32CodeFromErrno(c.error), c.code) << c.error;
  EXPECT_EQ(SetLastErrorFromErrno(ENOENT), 2u);
  EXPECT_EQ(GetLastError(), 2u);
  std::thread([] { EXPECT_EQ(GetLastError(), 0u); }).join();  // one value per thread
}

}  // namespace
