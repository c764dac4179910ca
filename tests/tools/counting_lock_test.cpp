/*
 * Checks a recursive lock that keeps counts of its blocking enters, failed tries and waits behind
 * another owner. The first test stays on one thread; the second makes another thread fail a try
 * and then block, and reads the counts once it is joined.
 */
#include "tools/counting_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

TEST(CountingRecursiveLock, OwnerReentersAndCountsOnlyBlockingEnters) {
  CountingRecursiveLock lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());  // re-entrant
  lock.Enter();
  lock.Leave();
  lock.Leave();
  lock.Leave();
  // The two Enter calls count, the successful try does not, though it needs its own Leave.
  EXPECT_EQ(lock.EnterCount(), 2u);
  EXPECT_EQ(lock.TryFailCount(), 0u);
  EXPECT_EQ(lock.ContentionCount(), 0u);
}

TEST(CountingRecursiveLock, ThreadCountsFailedTriesAndContention) {
  CountingRecursiveLock lock;
  lock.Enter();
  std::atomic<bool> tried{false};
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EXPECT_FALSE(lock.TryEnter());
    tried = true;
    std::lock_guard<CountingRecursiveLock> hold(lock);  // waits for the owner
    entered = true;
  });
  while (!tried) std::this_thread::yield();
  // Bounded wait until the other thread is counted as contending.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline turns a wait that is never counted into a failed check instead of a hang.
  while (lock.ContentionCount() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(entered);
  // Must come before the join, as the other thread cannot finish until the owner leaves.
  lock.Leave();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(lock.TryFailCount(), 1u);
  EXPECT_EQ(lock.ContentionCount(), 1u);
  EXPECT_EQ(lock.EnterCount(), 2u);
}

}  // namespace
