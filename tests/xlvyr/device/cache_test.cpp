/*
 * Exercises the cache alone, with no device or builder behind it: how entries are created and
 * merged, how a value gets in and ages, who frees the memory behind it, and how finished cycles
 * become statistics. An entry starts with an exception as its value and no time; StoreValue then
 * copies a value into an arena the entry owns, while PutEntry points at memory that the cache will
 * free. Entries are touched with the cache's Lock held, and a manual clock replaces the system's
 * where time matters.
 */
#include "xlvyr/device/cache.h"

#include <gtest/gtest.h>

#include <mutex>

#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"

namespace {

using namespace XLVYR;

// An arena that counts its destructions.
class CountedArena : public RegisteredMemoryBlob {
 public:
  // The counter is held by reference, so it must outlive the cache that destroys the arena.
  explicit CountedArena(int& destroyed) : RegisteredMemoryBlob(4096), mDestroyed(destroyed) {}
  ~CountedArena() override { ++mDestroyed; }

 private:
  int& mDestroyed;
};

TEST(Cache, StartsEmptyWithTheRefreshPending) {
  IRefPtr<Cache> cache(new Cache);
  std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
  EXPECT_EQ(cache->Count(), 0u);
  EXPECT_EQ(cache->BucketCount(), 11u);
  EXPECT_TRUE(cache->RefreshPending);
  EXPECT_FALSE(cache->HighSpeedCycleDone || cache->LowSpeedCycleDone);
  EXPECT_TRUE(cache->HighSpeedDeadline.IsNever());
  EXPECT_TRUE(cache->LowSpeedDeadline.IsNever());
  EXPECT_GE(cache->Order.capacity(), 11u);
  EXPECT_EQ(cache->Statistics.LastCalcPeriodThread, 0.0);
}

// AddHandle answers whether it made the entry, not whether it changed one. Flags are joined even
// when the period stays. A non-zero period is raised to at least 5000, as 3000 becomes 5000, and
// then the smaller one wins; 0 changes nothing, but an entry that has 0 takes the next non-zero
// period, as in 0 then 7000.
TEST(Cache, AddHandleCreatesOnlyWhenAskedAndMergesFlagsAndPeriods) {
  struct Call {
    bool create;
    uint32_t flags, period;
    bool created;
    uint32_t periodAfter, flagsAfter;
  };
  struct Case {
    const char* name;
    std::vector<Call> calls;
  } cases[] = {
      {"missing, create false", {{false, 0x10, 3000, false, 0, 0}}},
      {"below the minimum", {{true, 0x10, 3000, true, 5000, 0x10}}},
      {"smaller wins",
       {{true, 0x40, 30000, true, 30000, 0x40}, {true, 0x10, 10000, false, 10000, 0x50}}},
      {"larger leaves",
       {{true, 0, 30000, true, 30000, 0},
        {false, 0, 10000, false, 10000, 0},
        {true, 0x02, 60000, false, 10000, 0x02}}},
      {"zero leaves", {{true, 0x01, 10000, true, 10000, 0x01}, {true, 0, 0, false, 10000, 0x01}}},
      {"zero on a new entry", {{true, 0x40, 0, true, 0, 0x40}, {true, 0, 7000, false, 7000, 0x40}}},
  };
  for (const Case& c : cases) {
    IRefPtr<Cache> cache(new Cache);
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    for (const Call& call : c.calls) {
      EXPECT_EQ(cache->AddHandle(7, call.create, call.flags, call.period), call.created) << c.name;
      const CacheValue* entry = cache->Find(7);
      if (!call.created && !entry) {
        EXPECT_EQ(cache->Count(), 0u) << c.name;
        continue;
      }
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_EQ(entry->PeriodMs, call.periodAfter) << c.name;
      EXPECT_EQ(entry->Flags, call.flagsAfter) << c.name;
    }
    EXPECT_TRUE(cache->Order.empty()) << c.name;  // the caller's to fill
  }
}

TEST(Cache, NewEntryReadsNoValueUntilStoredAndIsNeverFresh) {
  // At clock 0 a missing tick stamp taken as 0 would look recent, as an age of 0 ms is below the
  // 10000 ms period.
  ManualTimeSource clock(0);
  ScopedTimeSource scoped(clock);
  IRefPtr<Cache> cache(new Cache);
  std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
  ASSERT_TRUE(cache->AddHandle(9, true, CacheFlagAuto, 10000));
  CacheValue& entry = *cache->Find(9);
  const auto* none = dynamic_cast<const ExceptionType*>(entry.Value);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->code(), 5u);
  EXPECT_EQ(none->message()->text(), "No value received from device.");
  EXPECT_TRUE(none->value()->isKind(DUQKind::VoidType));
  EXPECT_EQ(entry.Time, 0.0);
  EXPECT_TRUE(entry.Tick.IsNever());
  EXPECT_EQ(entry.Module, nullptr);
  EXPECT_EQ(entry.UseCount, 0u);
  // Never updated: not fresh, even while the clock still reads less than the period.
  EXPECT_FALSE(entry.IsFresh(NowMonotonicMs()));
  EXPECT_FALSE(entry.IsFresh(0));
}

TEST(Cache, StoredValueIsFreshForExactlyItsPeriod) {
  ManualTimeSource clock(1u << 20, 1.7e9);
  ScopedTimeSource scoped(clock);
  IRefPtr<Cache> cache(new Cache);
  std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
  cache->AddHandle(9, true, CacheFlagAuto | CacheFlagPending, 10000);
  CacheValue& entry = *cache->Find(9);
  // Kept as an address to look up later, not to read: StoreValue frees the arena it lies in.
  const DUQType* noValue = entry.Value;
  const MemoryBlob* firstArena = entry.OwnArena();
  {
    RegisteredMemoryBlob temp(512);
    cache->StoreValue(entry, *DUQNew<UnsignedType>(&temp, 1234u), UnixTimeNow(), TickStamp::Now());
  }  // a deep copy: the source arena may go
  ASSERT_TRUE(entry.Value->isKind(DUQKind::UnsignedType));
  EXPECT_EQ(static_cast<const UnsignedType*>(entry.Value)->value(), 1234u);
  EXPECT_EQ(entry.Value->Blob(), entry.OwnArena());
  EXPECT_NE(entry.OwnArena(), firstArena);
  EXPECT_EQ(RegisteredMemoryBlob::Find(noValue), nullptr);  // the previous arena is gone
  // Storing a value clears the pending flag and leaves the other one.
  EXPECT_EQ(entry.Flags, CacheFlagAuto);
  EXPECT_EQ(entry.Time, 1.7e9);

  const uint64_t stamped = clock.MonotonicMs();
  EXPECT_TRUE(entry.IsFresh(stamped));
  // The limit is inclusive: an age of 10000 ms is still fresh and 10001 ms is not.
  clock.SetMonotonicMs(stamped + 10000);
  EXPECT_TRUE(entry.IsFresh(NowMonotonicMs()));
  clock.SetMonotonicMs(stamped + 10001);
  EXPECT_FALSE(entry.IsFresh(NowMonotonicMs()));

  // A value stored again from the entry's own arena.
  cache->StoreValue(entry, *entry.Value, 2.0, TickStamp::Now());
  // The copy has to be complete before the entry gives up the arena it is reading from, or this
  // number would be lost.
  EXPECT_EQ(static_cast<const UnsignedType*>(entry.Value)->value(), 1234u);
}

// The cache frees arenas when it goes, and one may be known to it in several ways: through several
// entries, by AdoptArena, or both. Each must be freed once, so the test expects exactly 3, for
// moduleArena, adopted and lone.
TEST(Cache, DistinctArenasAreDestroyedOnceEach) {
  int destroyed = 0;
  auto* moduleArena = new CountedArena(destroyed);  // two outputs point into it
  auto* adopted = new CountedArena(destroyed);      // handed over and pointed into
  auto* lone = new CountedArena(destroyed);         // handed over, no entry points into it
  {
    IRefPtr<Cache> cache(new Cache);
    // Declared after the reference, so the lock is released before the cache holding it is
    // destroyed.
    std::lock_guard<CountingRecursiveLock> hold(cache->Lock);
    cache->AddHandle(1, true, CacheFlagAuto, 0);
    cache->AddHandle(2, true, CacheFlagAuto, 0);
    const uint32_t outputFlags = CacheFlagModule | CacheFlagAnswerFromCache;
    cache->PutEntry(10, DUQNew<UnsignedType>(moduleArena, 1u), nullptr, 1.0, TickStamp(),
                    outputFlags);
    cache->PutEntry(11, DUQNew<UnsignedType>(moduleArena, 2u), nullptr, 1.0, TickStamp(),
                    outputFlags);
    cache->PutEntry(12, DUQNew<VoidType>(adopted), nullptr, 1.0, TickStamp(), outputFlags);
    cache->PutEntry(13, nullptr, nullptr, 1.0, TickStamp(), outputFlags);  // no value
    cache->AdoptArena(adopted);
    // Handing over the same arena twice must not free it twice.
    cache->AdoptArena(adopted);
    cache->AdoptArena(lone);
    // An output replacing an entry of the cache's own: that entry's arena goes at once.
    const DUQType* replaced = cache->Find(2)->Value;
    CacheValue& put = cache->PutEntry(2, DUQNew<UnsignedType>(moduleArena, 3u), nullptr, 4.0,
                                      TickStamp::At(5), outputFlags);
    EXPECT_EQ(RegisteredMemoryBlob::Find(replaced), nullptr);
    EXPECT_EQ(cache->Find(2), &put);
    // PutEntry leaves exactly the flags it was given, where AddHandle would have joined them to
    // the old ones.
    EXPECT_EQ(put.Flags, outputFlags);
    EXPECT_EQ(put.PeriodMs, 0u);
    // Handles 1, 2, 10, 11, 12 and 13; replacing 2 adds none.
    EXPECT_EQ(cache->Count(), 6u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 3);
}

TEST(Cache, CycleStatisticsRecordOnlyTheTimeOfAFirstCycle) {
  ManualTimeSource clock(1000, 100.0);
  ScopedTimeSource scoped(clock);
  IRefPtr<Cache> cache(new Cache);
  const CacheStatistics& s = cache->Statistics;

  cache->HighSpeedCycleDone = true;
  cache->UpdateCycleStatistics();
  EXPECT_FALSE(cache->HighSpeedCycleDone);
  EXPECT_EQ(s.LastHighSpeedCacheUpdateTime, 100.0);
  // A first cycle has no earlier time to measure from, so it yields a time but no period and no
  // count.
  EXPECT_EQ(s.LastHighSpeedCacheUpdatePeriod, 0.0);
  EXPECT_EQ(s.HighSpeedPeriodCount, 0u);
  EXPECT_EQ(s.LastLowSpeedCacheUpdateTime, 0.0);  // not done: untouched

  clock.SetUnixSeconds(112.5);
  cache->HighSpeedCycleDone = true;
  cache->LowSpeedCycleDone = true;
  cache->UpdateCycleStatistics();
  // 112.5 - 100.0 on the wall clock; the monotonic clock has not moved.
  EXPECT_EQ(s.LastHighSpeedCacheUpdatePeriod, 12.5);
  EXPECT_EQ(s.LastHighSpeedCacheUpdateTime, 112.5);
  EXPECT_EQ(s.HighSpeedPeriodSum, 12.5);
  EXPECT_EQ(s.HighSpeedPeriodSumHour, 12.5);
  EXPECT_EQ(s.HighSpeedPeriodCount, 1u);
  EXPECT_EQ(s.HighSpeedPeriodCountHour, 1u);
  EXPECT_EQ(s.LastLowSpeedCacheUpdateTime, 112.5);
  EXPECT_EQ(s.LowSpeedPeriodCount, 0u);

  clock.SetUnixSeconds(120.0);
  cache->UpdateCycleStatistics();  // nothing done: nothing changes
  EXPECT_EQ(s.LastHighSpeedCacheUpdateTime, 112.5);
  EXPECT_EQ(s.LastCalcPeriodThread, 0.0);
}

}  // namespace
