#include "tools/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A thread that runs the steps a scenario hands it, one after the other.
class Actor {
 public:
  Actor() : mThread([this] { Loop(); }) {}
  ~Actor() {
    Post([] { return false; }, true);
    mThread.join();
  }

  std::future<bool> Do(std::function<bool()> step) { return Post(std::move(step), false); }

 private:
  std::future<bool> Post(std::function<bool()> step, bool last) {
    std::packaged_task<bool()> task(std::move(step));
    auto f = task.get_future();
    {
      std::lock_guard<std::mutex> g(mLock);
      mQueue.push_back({std::move(task), last});
    }
    mReady.notify_one();
    return f;
  }

  void Loop() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lk(mLock);
        mReady.wait(lk, [this] { return !mQueue.empty(); });
        item = std::move(mQueue.front());
        mQueue.pop_front();
      }
      item.task();
      if (item.last) return;
    }
  }

  struct Item {
    std::packaged_task<bool()> task;
    bool last = false;
  };
  std::mutex mLock;
  std::condition_variable mReady;
  std::deque<Item> mQueue;
  std::thread mThread;
};

// Still blocked after a short look; used only where the step must not finish.
bool Blocked(std::future<bool>& f) {
  return f.wait_for(30ms) == std::future_status::timeout;
}

// Waits (bounded) until a condition on the lock holds, such as a writer having queued.
template <class F>
bool Eventually(F cond) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

TEST(ReadWriteLock, RecursionNeedsAsManyReleases) {
  Win32::ReadWriteLock lock;
  struct Step {
    bool (Win32::ReadWriteLock::*op)();
    int32_t readers;
    int32_t writers;
  };
  using L = Win32::ReadWriteLock;
  const Step steps[] = {
      {&L::AcquireRead, 1, 0},  {&L::AcquireRead, 1, 0},  // a reader again
      {&L::AcquireWrite, 0, 1},                           // the only reader upgrades
      {&L::AcquireWrite, 0, 1}, {&L::AcquireRead, 0, 1},  // a writer again, and reading
      {&L::ReleaseRead, 0, 1},  {&L::ReleaseWrite, 0, 1},
      {&L::ReleaseWrite, 1, 0},  // back to a plain reader
      {&L::ReleaseRead, 1, 0},  {&L::ReleaseRead, 0, 0},
      {&L::ReleaseRead, 0, 0},  {&L::ReleaseWrite, 0, 0},  // holding nothing: no change
  };
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_TRUE((lock.*s.op)()) << "step " << i;
    EXPECT_EQ(lock.ReaderCount(), s.readers) << "step " << i;
    EXPECT_EQ(lock.WriterCount(), s.writers) << "step " << i;
    ++i;
  }
}

// One thread holding several locks at once, released out of order: each keeps its own counts.
TEST(ReadWriteLock, EachLockKeepsItsOwnCountsForOneThread) {
  Win32::ReadWriteLock locks[3];
  using L = Win32::ReadWriteLock;
  struct Step {
    int lock;
    bool (Win32::ReadWriteLock::*op)();
    int32_t readers[3];
    int32_t writers[3];
  };
  const Step steps[] = {
      {0, &L::AcquireRead, {1, 0, 0}, {0, 0, 0}},  {1, &L::AcquireWrite, {1, 0, 0}, {0, 1, 0}},
      {2, &L::AcquireRead, {1, 0, 1}, {0, 1, 0}},  {1, &L::AcquireRead, {1, 0, 1}, {0, 1, 0}},
      {0, &L::ReleaseRead, {0, 0, 1}, {0, 1, 0}},  // the first one goes first
      {2, &L::AcquireWrite, {0, 0, 0}, {0, 1, 1}}, {1, &L::ReleaseWrite, {0, 1, 0}, {0, 0, 1}},
      {0, &L::ReleaseRead, {0, 1, 0}, {0, 0, 1}},  // no longer held: no change
      {2, &L::ReleaseWrite, {0, 1, 1}, {0, 0, 0}}, {1, &L::ReleaseRead, {0, 0, 1}, {0, 0, 0}},
      {2, &L::ReleaseRead, {0, 0, 0}, {0, 0, 0}},
  };
  int i = 0;
  for (const Step& s : steps) {
    EXPECT_TRUE((locks[s.lock].*s.op)()) << "step " << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(locks[k].ReaderCount(), s.readers[k]) << "step " << i << " lock " << k;
      EXPECT_EQ(locks[k].WriterCount(), s.writers[k]) << "step " << i << " lock " << k;
    }
    ++i;
  }
}

TEST(ReadWriteLock, UnbalancedReleaseWriteByAReaderChangesNothing) {
  Win32::ReadWriteLock lock;
  Actor other;
  ASSERT_TRUE(lock.AcquireRead());
  EXPECT_FALSE(lock.ReleaseWrite());
  EXPECT_EQ(lock.ReaderCount(), 1);
  auto writer = other.Do([&] { return lock.AcquireWrite(); });
  EXPECT_TRUE(Blocked(writer));  // the read access still holds the writer off
  ASSERT_TRUE(lock.ReleaseRead());
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(other.Do([&] { return lock.ReleaseWrite(); }).get());
}

TEST(ReadWriteLockThread, WaitingWriterStopsNewReadersButNotOldOnes) {
  Win32::ReadWriteLock lock;
  Actor writer, newcomer;
  ASSERT_TRUE(lock.AcquireRead());
  auto write = writer.Do([&] { return lock.AcquireWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 1; }));
  EXPECT_TRUE(lock.AcquireRead());  // already a reader: granted at once
  auto read = newcomer.Do([&] { return lock.AcquireRead(); });
  EXPECT_TRUE(Blocked(read));
  EXPECT_TRUE(Blocked(write));
  lock.ReleaseRead();
  EXPECT_TRUE(Blocked(write));  // one read access left
  lock.ReleaseRead();
  EXPECT_TRUE(write.get());
  EXPECT_TRUE(Blocked(read));
  EXPECT_TRUE(writer.Do([&] { return lock.ReleaseWrite(); }).get());
  EXPECT_TRUE(read.get());
  EXPECT_TRUE(newcomer.Do([&] { return lock.ReleaseRead(); }).get());
}

// Whether the waiting writer is a new thread or a reader asking to write, new readers wait
// behind it and a thread that already reads re-enters at once.
TEST(ReadWriteLockThread, AnyWaitingWriterStopsNewReadersButNotReentrantOnes) {
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "an upgrading reader waits" : "a new writer waits");
    Win32::ReadWriteLock lock;
    Actor writer, newcomer;
    if (upgrade) {
      ASSERT_TRUE(writer.Do([&] { return lock.AcquireRead(); }).get());
    }
    ASSERT_TRUE(lock.AcquireRead());
    auto write = writer.Do([&] { return lock.AcquireWrite(); });
    ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 1; }));
    EXPECT_EQ(lock.ReaderCount(), 1);  // this thread; a waiting upgrader counts as a writer
    auto read = newcomer.Do([&] { return lock.AcquireRead(); });
    EXPECT_TRUE(Blocked(read));
    EXPECT_TRUE(lock.AcquireRead());  // re-entered though a writer waits
    lock.ReleaseRead();
    lock.ReleaseRead();
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(write.get());
    EXPECT_TRUE(Blocked(read));
    EXPECT_TRUE(writer.Do([&] { return lock.ReleaseWrite(); }).get());
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);  // woken, not lost
    EXPECT_TRUE(read.get());
    EXPECT_EQ(lock.ReaderCount(), upgrade ? 2 : 1);
    EXPECT_TRUE(newcomer.Do([&] { return lock.ReleaseRead(); }).get());
    if (upgrade) {
      EXPECT_TRUE(writer.Do([&] { return lock.ReleaseRead(); }).get());
    }
    EXPECT_EQ(lock.ReaderCount(), 0);
    EXPECT_EQ(lock.WriterCount(), 0);
  }
}

// A new writer that waits for this reader owns nothing: the reader's upgrade is granted at once
// and the waiting writer goes after this thread's last release.
TEST(ReadWriteLockThread, UpgradeIsGrantedWhileAnotherThreadOnlyWaitsToWrite) {
  Win32::ReadWriteLock lock;
  Actor writer;
  ASSERT_TRUE(lock.AcquireRead());
  ASSERT_TRUE(lock.AcquireRead());
  auto write = writer.Do([&] { return lock.AcquireWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 1; }));
  EXPECT_TRUE(lock.AcquireWrite());
  EXPECT_NO_THROW(Win32::ReadWriteLock::WriteAcquire guard(lock));  // as the lock's users do
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_EQ(lock.WriterCount(), 2);
  EXPECT_TRUE(Blocked(write));
  EXPECT_TRUE(lock.ReleaseWrite());
  EXPECT_EQ(lock.ReaderCount(), 1);  // a plain reader again
  EXPECT_TRUE(Blocked(write));
  lock.ReleaseRead();
  EXPECT_TRUE(Blocked(write));  // exactly two read accesses were held: one is left
  lock.ReleaseRead();
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(write.get());
  EXPECT_TRUE(writer.Do([&] { return lock.ReleaseWrite(); }).get());
  EXPECT_EQ(lock.WriterCount(), 0);
}

// Destructors that run as a thread ends, after or while the lock's own thread-local counts are
// destroyed, still read, upgrade and release correctly.
Win32::ReadWriteLock* gEndingLock = nullptr;
struct TakesReadAtEnd {
  ~TakesReadAtEnd() { gEndingLock->AcquireRead(); }
};
struct UpgradesAndReleasesAtEnd {
  bool ok = false;
  std::atomic<int>* fine = nullptr;
  ~UpgradesAndReleasesAtEnd() {
    bool good = gEndingLock->AcquireWrite() && gEndingLock->AcquireRead();  // reads since b
    good = gEndingLock->ReleaseRead() && gEndingLock->ReleaseWrite() && good;
    good = gEndingLock->ReleaseRead() && good;
    if (good && fine) fine->fetch_add(1);
  }
};

TEST(ReadWriteLockThread, DestructorsAtThreadEndUseTheLockSafely) {
  Win32::ReadWriteLock lock;
  gEndingLock = &lock;
  std::atomic<int> fine{0};
  for (int i = 0; i < 3; ++i) {
    std::thread([&fine] {
      thread_local UpgradesAndReleasesAtEnd a;  // destroyed last
      a.fine = &fine;
      ASSERT_TRUE(gEndingLock->AcquireRead());  // the lock's thread-local counts come next
      ASSERT_TRUE(gEndingLock->ReleaseRead());
      thread_local TakesReadAtEnd b;  // destroyed first: holds a read as the counts go
      (void)b;
    }).join();
  }
  EXPECT_EQ(fine.load(), 3);
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_EQ(lock.WriterCount(), 0);
  ASSERT_EQ(lock.ReaderCount(), 0);  // else the write below would wait for ever
  EXPECT_TRUE(lock.AcquireWrite());
  EXPECT_TRUE(lock.ReleaseWrite());
  gEndingLock = nullptr;
}

TEST(ReadWriteLockThread, TwoReadersAskingToWrite) {
  Win32::ReadWriteLock lock;
  Actor first, second;
  ASSERT_TRUE(first.Do([&] { return lock.AcquireRead(); }).get());
  ASSERT_TRUE(second.Do([&] { return lock.AcquireRead(); }).get());
  auto upgrade = first.Do([&] { return lock.AcquireWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.WriterCount() == 1; }));
  EXPECT_TRUE(Blocked(upgrade));
  // The second is refused at once and keeps its read access; its guard refuses to write.
  EXPECT_FALSE(second.Do([&] { return lock.AcquireWrite(); }).get());
  EXPECT_TRUE(second
                  .Do([&] {
                    try {
                      Win32::ReadWriteLock::WriteAcquire guard(lock);
                      return false;
                    } catch (const ZRXmsg&) {
                      return true;
                    }
                  })
                  .get());
  EXPECT_EQ(lock.ReaderCount(), 1);
  EXPECT_TRUE(Blocked(upgrade));
  EXPECT_TRUE(second.Do([&] { return lock.ReleaseRead(); }).get());
  EXPECT_TRUE(upgrade.get());
  EXPECT_TRUE(first.Do([&] { return lock.ReleaseWrite() && lock.ReleaseRead(); }).get());
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_EQ(lock.WriterCount(), 0);
}

TEST(ReadWriteLockThread, WriterThatReadsHoldsOffOthersUntilItsLastRelease) {
  Win32::ReadWriteLock lock;
  Actor other;
  ASSERT_TRUE(lock.AcquireWrite());
  ASSERT_TRUE(lock.AcquireRead());
  auto write = other.Do([&] { return lock.AcquireWrite(); });
  EXPECT_TRUE(Blocked(write));
  ASSERT_TRUE(lock.ReleaseWrite());
  EXPECT_EQ(lock.ReaderCount(), 1);
  EXPECT_TRUE(Blocked(write));
  ASSERT_TRUE(lock.ReleaseRead());
  EXPECT_TRUE(write.get());
  EXPECT_TRUE(other.Do([&] { return lock.ReleaseWrite(); }).get());
}

TEST(ReadWriteLockStress, NeverAWriterTogetherWithAnyOtherHolder) {
  Win32::ReadWriteLock lock;
  std::atomic<int> readers{0}, writers{0}, violations{0}, upgrades{0};
  const auto checkWriter = [&] {
    if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
  };
  const auto leaveWriter = [&] { writers.fetch_sub(1); };
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int r = 0; r < 8; ++r) {
    threads.emplace_back([&, r] {
      for (int i = 0; i < kRounds; ++i) {
        Win32::ReadWriteLock::ReadAcquire guard(lock);
        readers.fetch_add(1);
        if (writers.load() != 0) ++violations;
        if (i % 3 == 0) {
          Win32::ReadWriteLock::ReadAcquire again(lock);  // recursion
          if (writers.load() != 0) ++violations;
        }
        readers.fetch_sub(1);
        if ((i + r) % 50 == 0 && lock.AcquireWrite()) {  // an upgrade, when not refused
          ++upgrades;
          checkWriter();
          leaveWriter();
          lock.ReleaseWrite();
        }
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds / 3; ++i) {
        Win32::ReadWriteLock::WriteAcquire guard(lock);
        checkWriter();
        Win32::ReadWriteLock::WriteAcquire again(lock);
        leaveWriter();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_EQ(lock.WriterCount(), 0);
}

// Runs body(i) on n threads and reports whether all of them ended within a bounded time. On a
// timeout the threads are left running on state they share ownership of.
template <class State>
bool RunThreads(const std::shared_ptr<State>& state, int n, void (*body)(State&, int)) {
  auto done = std::make_shared<std::atomic<int>>(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([state, done, body, i] {
      body(*state, i);
      ++*done;
    });
  }
  const bool ended = Eventually([&] { return done->load() == n; });
  for (auto& t : threads) ended ? t.join() : t.detach();
  return ended;
}

// Writers keep two plain fields equal; readers, more of them than there are shards, so that
// some share one, check that they never see a write half done. Plain fields also let the
// thread sanitizer see any reader and writer that overlap.
struct PairState {
  Win32::ReadWriteLock lock;
  int64_t first = 0;
  int64_t second = 0;
  std::atomic<int> torn{0};
  std::atomic<int> upgrades{0};
};

TEST(ReadWriteLockConcurrent, ReadersNeverSeeAWriteHalfDone) {
  constexpr int kReaders = static_cast<int>(Win32::ReadWriteLock::kShards) + 4;
  constexpr int kWriters = 3;
  auto state = std::make_shared<PairState>();
  const bool ended = RunThreads<PairState>(state, kReaders + kWriters, [](PairState& s, int i) {
    const auto write = [&s] {
      const int64_t v = s.first + 1;
      s.first = v;
      std::this_thread::yield();
      s.second = v;
    };
    for (int round = 0; round < 400; ++round) {
      if (i >= kReaders) {
        Win32::ReadWriteLock::WriteAcquire guard(s.lock);
        Win32::ReadWriteLock::ReadAcquire inside(s.lock);  // a writer reads too
        write();
        continue;
      }
      Win32::ReadWriteLock::ReadAcquire guard(s.lock);
      if (s.first != s.second) ++s.torn;
      if (round % 4 == 0) {
        Win32::ReadWriteLock::ReadAcquire again(s.lock);
        if (s.first != s.second) ++s.torn;
      }
      if ((round + i) % 40 == 0 && s.lock.AcquireWrite()) {
        ++s.upgrades;
        write();
        s.lock.ReleaseWrite();
      }
      if (s.first != s.second) ++s.torn;  // read access held all along
    }
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(state->torn.load(), 0);
  EXPECT_EQ(state->lock.ReaderCount(), 0);
  EXPECT_EQ(state->lock.WriterCount(), 0);
}

// Short holds from many threads, writers often: every wait (a reader behind a writer, a writer
// behind readers or another writer, an upgrader behind readers) must be woken, so all threads
// end within the bound.
struct HandOffState {
  Win32::ReadWriteLock lock;
  std::atomic<int> inside{0};
  std::atomic<int> violations{0};
};

TEST(ReadWriteLockConcurrent, HandOffsNeverLoseAWakeUp) {
  auto state = std::make_shared<HandOffState>();
  const bool ended = RunThreads<HandOffState>(state, 12, [](HandOffState& s, int i) {
    for (int round = 0; round < 1500; ++round) {
      if (i % 3 == 0) {
        Win32::ReadWriteLock::WriteAcquire guard(s.lock);
        if (s.inside.fetch_add(1) != 0) ++s.violations;
        s.inside.fetch_sub(1);
      } else {
        Win32::ReadWriteLock::ReadAcquire guard(s.lock);
        if (round % 7 == 0 && s.lock.AcquireWrite()) s.lock.ReleaseWrite();
      }
    }
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(state->violations.load(), 0);
  EXPECT_EQ(state->lock.ReaderCount(), 0);
  EXPECT_EQ(state->lock.WriterCount(), 0);
}

}  // namespace
