#include "tools/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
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

}  // namespace
