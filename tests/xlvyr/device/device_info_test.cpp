/*
 * Checks the process-wide registry that gives each device id one shared record, and the record's
 * own fields when threads use them at once. GetDeviceInfo makes a record on the first request for
 * an id and returns the same one afterwards. Because records outlive the tests, a test that reused
 * another's id would find its values, so the id ranges here must stay apart.
 */
#include "xlvyr/device/device_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace XLVYR;

// The registry lives as long as the process: each test takes ids of its own.
constexpr uint32_t kFreshId = 0x71000001;
// The lookup test adds 0 to 199, so it takes ids up to 0x720000C7.
constexpr uint32_t kConcurrentBase = 0x72000000;
constexpr uint32_t kSwapId = 0x73000001;

TEST(DeviceInfo, NewDeviceGetsAnEmptyRecordAndKeepsIt) {
  IRefPtr<DeviceInfo> record = GetDeviceInfo(kFreshId);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->GetTree());
  EXPECT_FALSE(record->GetMap());
  EXPECT_FALSE(record->GetCache());
  EXPECT_EQ(record->ChangeTime(), 0);
  EXPECT_TRUE(record->LastAnswerTick().IsNever());

  record->SetChangeTime(1000000);
  record->SetLastAnswerTick(TickStamp::At(5));
  IRefPtr<Cache> cache(new Cache);
  record->SetCache(cache);
  record = nullptr;  // the registry keeps it

  IRefPtr<DeviceInfo> again = GetDeviceInfo(kFreshId);
  EXPECT_EQ(again->ChangeTime(), 1000000);
  EXPECT_EQ(again->LastAnswerTick(), TickStamp::At(5));
  EXPECT_EQ(again->GetCache().Get(), cache.Get());
  EXPECT_NE(GetDeviceInfo(kFreshId + 1).Get(), again.Get());
}

TEST(DeviceInfo, ConcurrentLookupsGiveOneRecordPerDevice) {
  constexpr int kThreads = 8;
  constexpr uint32_t kDevices = 200;
  // Bare pointers stay valid because the registry holds the records, and each thread writes its
  // own row, so no lock is needed.
  std::vector<std::vector<DeviceInfo*>> seen(kThreads, std::vector<DeviceInfo*>(kDevices));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint32_t> ids(kDevices);
      for (uint32_t i = 0; i < kDevices; ++i) ids[i] = i;
      // Seeding with the thread number gives each thread an order of its own that repeats from run
      // to run.
      std::shuffle(ids.begin(), ids.end(), std::mt19937(t));
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // all start together
      for (uint32_t i : ids) seen[t][i] = GetDeviceInfo(kConcurrentBase + i).Get();
    });
  }
  for (auto& th : threads) th.join();
  for (uint32_t i = 0; i < kDevices; ++i) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << i;
    EXPECT_EQ(GetDeviceInfo(kConcurrentBase + i).Get(), seen[0][i]);
  }
  std::vector<DeviceInfo*> distinct = seen[0];
  std::sort(distinct.begin(), distinct.end());
  // After sorting, equal pointers would be neighbours, and unique would then stop short of the
  // end.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

// Requests replace the references and stamp the record while others read it.
TEST(DeviceInfo, ConcurrentSwapsAndStampsAreWholeValues) {
  IRefPtr<DeviceInfo> record = GetDeviceInfo(kSwapId);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        DeviceInfo::Snapshot s = record->GetAll();
        // Readers may start before the first SetCache, so a null cache is valid here.
        if (s.Cache) {
          std::lock_guard<CountingRecursiveLock> hold(s.Cache->Lock);
          EXPECT_EQ(s.Cache->DeviceId % 1000, 7u);
        }
        const int64_t change = record->ChangeTime();
        // Written values are i shifted left by 33, so the low 33 bits are zero; the initial 0
        // passes too.
        EXPECT_EQ(change & ((int64_t{1} << 33) - 1), 0);  // never torn
        const TickStamp tick = record->LastAnswerTick();
        EXPECT_TRUE(tick.IsNever() || tick.Ms() % 1000 == 3);
      }
    });
  }
  for (uint32_t i = 1; i <= 2000; ++i) {
    IRefPtr<Cache> cache(new Cache);
    cache->DeviceId = i * 1000 + 7;  // filled in before it is published
    record->SetCache(cache);
    record->SetChangeTime(int64_t{i} << 33);
    record->SetLastAnswerTick(TickStamp::At(uint64_t{i} * 1000 + 3));
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(record->GetCache()->DeviceId, 2000u * 1000 + 7);
}

}  // namespace
