/*
 * Checks the Win32-style wrappers for errors, mutexes, events, timers and files. Failures surface
 * as exceptions that carry a code and its text. A second thread supplies the states one thread
 * can't create for itself: a mutex held by someone else, and one abandoned by a thread that ended
 * while owning it. Waits over several objects must take everything or nothing.
 */
#include "tools/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/last_error.h"
#include "tools/win32_errors.h"

namespace {

TEST(Win32Exception, TextsOfCodes) {
  // An unknown code still gets a text that contains its number. Texts are compared exactly,
  // including the trailing blank in the row for 10061.
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "The operation completed successfully."},
      {2, "The system cannot find the file specified."},
      {735, "A wait ended because a mutex was abandoned."},
      {10061, "WSA: Connection refused. "},
      {10064, "WSA: Host is down."},
      {11001, "WSA: Host not found."},
      {123456, "Unknown Error Code: 123456"},
  };
  for (const Case& c : cases) {
    const Win32::Exception e(c.code);
    EXPECT_EQ(e.Message().Str(), c.text) << c.code;
    EXPECT_EQ(e.Code(), c.code);
  }
  // The exception built without arguments takes its code from the last error.
  Platform::SetLastError(288);
  const Win32::Exception fromLast;
  EXPECT_EQ(fromLast.Code(), 288u);
  EXPECT_EQ(fromLast.Message().Str(), Win32::Exception::TextFor(288).Str());
}

TEST(Win32Exception, EveryCodeOfTheErrnoMappingHasATableRow) {
  // Numbers that are no errno are included on purpose: they too must map to a code that has a
  // text.
  for (int e = 0; e < 256; ++e) {
    const uint32_t code = Platform::Win32CodeFromErrno(e);
    EXPECT_NE(FindWin32Error(code), nullptr) << "errno " << e << " -> " << code;
  }
  for (uint32_t code : {Platform::kErrorNotOwner, Platform::kErrorAbandonedWait0}) {
    EXPECT_NE(FindWin32Error(code), nullptr) << code;
  }
}

// Runs a body on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // Joining at once keeps references captured by the body valid, and means that the thread has
  // ended when the caller goes on.
  std::thread(body).join();
}

TEST(Win32Mutex, TimeoutReleaseByNonOwnerAndOwner) {
  IRefPtr<Win32::Mutex> m(new Win32::Mutex());
  m->Acquire(0);
  EXPECT_EQ(m->Owner(), Platform::CurrentThreadId());
  OnOtherThread([&] {
    try {
      m->Acquire(10);
      ADD_FAILURE() << "acquired a held mutex";
    } catch (const Win32::Mutex::AcquireTimeoutExc& e) {
      EXPECT_EQ(e.Message().Str(), "AcquireTimeout");
    }
    try {
      m->ReleaseMutex();
      ADD_FAILURE() << "released another thread's mutex";
    } catch (const Win32::Exception& e) {
      EXPECT_EQ(e.Code(), Platform::kErrorNotOwner);
    }
    m->ReleaseNoThrow();  // swallowed
  });
  EXPECT_EQ(m->Owner(), Platform::CurrentThreadId());
  m->ReleaseMutex();
  EXPECT_EQ(m->Owner(), 0u);
}

TEST(Win32Mutex, AbandonedWaitReleasesAndRaises735) {
  IRefPtr<Win32::Mutex> m(new Win32::Mutex());
  // The thread ends without releasing, which abandons the mutex.
  OnOtherThread([&] { m->Acquire(0); });
  Platform::SetLastError(5);  // the text must not come from whatever the last error was
  try {
    m->Wait(0);
    FAIL() << "abandoned wait not reported";
  } catch (const Win32::Exception& e) {
    EXPECT_EQ(e.Code(), Platform::kErrorAbandonedWait0);
    EXPECT_EQ(e.Message().Str(), Win32::Exception::TextFor(735).Str());
  }
  // The wait did obtain the mutex, but it reports the abandonment by throwing. It must release
  // first, or the caller would own a mutex it was never told about.
  EXPECT_EQ(m->Owner(), 0u);
  EXPECT_TRUE(m->Wait(0));  // usable again
  m->ReleaseMutex();
}

TEST(Win32SyncVector, WaitAllOwnsEveryMutexAndWaitAnyFindsTheFirst) {
  IRefPtr<Win32::Mutex> a(new Win32::Mutex()), b(new Win32::Mutex());
  // This event stays signalled after a wait: WaitAll passes through it, and WaitAny still finds it
  // open later, at index 1 behind the closed one.
  IRefPtr<Win32::Event> open(new Win32::Event(true, true));
  IRefPtr<Win32::Event> shut(new Win32::Event(true, false));
  Win32::SyncVector all;
  all.Append(a.Get());
  all.Append(open.Get());
  all.Append(b.Get());
  EXPECT_TRUE(all.WaitAll());
  EXPECT_EQ(a->Owner(), Platform::CurrentThreadId());
  EXPECT_EQ(b->Owner(), Platform::CurrentThreadId());
  a->ReleaseMutex();
  b->ReleaseMutex();

  Win32::SyncVector any;
  any.Append(shut.Get());
  any.Append(open.Get());
  EXPECT_EQ(any.WaitAny(0), 1);
  open->Reset();
  // With both events closed, the wait times out and returns -1, which can't be mistaken for an
  // index.
  EXPECT_EQ(any.WaitAny(5), -1);
  for (int i = 0; i < 30; ++i) any.Append(shut.Get());  // grows past its first capacity
  EXPECT_EQ(any.Count(), 32u);
}

TEST(Win32SyncVector, WaitAllOverAnAbandonedMutexReleasesEverything) {
  IRefPtr<Win32::Mutex> fine(new Win32::Mutex()), orphan(new Win32::Mutex());
  OnOtherThread([&] { orphan->Acquire(0); });
  Win32::SyncVector v;
  v.Append(fine.Get());
  v.Append(orphan.Get());
  try {
    v.WaitAll();
    FAIL() << "abandoned mutex not reported";
  } catch (const Win32::Exception& e) {
    EXPECT_EQ(e.Code(), Platform::kErrorAbandonedWait0);
  }
  // The healthy mutex is given back too, although only the other was abandoned, so nothing stays
  // locked after the exception.
  EXPECT_EQ(fine->Owner(), 0u);
  EXPECT_EQ(orphan->Owner(), 0u);
}

TEST(Win32SyncVector, FailedWaitRaises) {
  IRefPtr<Win32::Event> e(new Win32::Event(true, true));
  Win32::SyncVector v;
  v.Append(e.Get());
  // A wait for all objects refuses duplicates, even though this event is signalled and would
  // satisfy both entries.
  v.Append(e.Get());  // the same object twice
  try {
    v.WaitAll();
    FAIL();
  } catch (const Win32::Exception& x) {
    EXPECT_EQ(x.Code(), Platform::kErrorInvalidParameter);
  }
}

TEST(Win32Timer, FiresAfterItsDueTime) {
  IRefPtr<Win32::WaitableTimer> t(new Win32::WaitableTimer(false));
  EXPECT_FALSE(t->Wait(0));
  t->Set(1, 0);
  EXPECT_TRUE(t->Wait(5000));
  // Setting the timer again and cancelling it must leave no earlier signal behind, or the final
  // wait would succeed.
  t->Set(60000, 0);
  t->Cancel();
  EXPECT_FALSE(t->Wait(0));
}

TEST(Win32CloseFile, ClosesOnceAndNullsThePointer) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Win32::CloseFile(f), 0);
  EXPECT_EQ(f, nullptr);
  // The first call set the pointer to null, and closing a null pointer succeeds with 0, so
  // repeated clean-up does no harm.
  EXPECT_EQ(Win32::CloseFile(f), 0);
}

}  // namespace
