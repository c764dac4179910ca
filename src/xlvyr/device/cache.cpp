/*
 * Keeps the last known value of each handle, with every value living in a memory arena. Device
 * values arrive through StoreValue, or CopyValue followed by StoreCopy, and give the entry an
 * arena of its own; module outputs arrive through PutEntry and usually lie in an arena handed over
 * with AdoptArena. Replacing a value therefore also decides what becomes of the old arena. Both
 * paths raise the pending-clear count, which lets a reader notice without the lock that a pending
 * flag may have gone.
 */
#include "xlvyr/device/cache.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"

namespace XLVYR {

double UnixTimeNow() {
  return NowUnixSeconds();
}

Cache::Cache() {
  Order.reserve(kInitialBuckets);
  RefreshQueue.reserve(kInitialBuckets);
}

Cache::~Cache() {
  // The modules go first: they may still look at the cache while they die.
  ModuleList = nullptr;
  std::lock_guard<CountingRecursiveLock> hold(Lock);
  // A set, because many entries can point into one arena and an adopted arena can also hold entry
  // values; each must be deleted once.
  std::unordered_set<MemoryBlob*> arenas(mAdopted.begin(), mAdopted.end());
  mValues.ForEach([&arenas](uint32_t, CacheValue* entry) {
    if (entry->mOwnArena) arenas.insert(entry->mOwnArena);
    if (entry->Value) arenas.insert(entry->Value->Blob());
  });
  // Runs only after the loop above has called Blob() on every value, since the values themselves
  // lie in these arenas.
  for (MemoryBlob* arena : arenas) delete arena;
  mValues.ForEach([](uint32_t, CacheValue* entry) { delete entry; });
  mValues.Clear();
}

MemoryBlob* Cache::NewValueArena() {
  return new RegisteredMemoryBlob(kValueArenaBytes);
}

bool Cache::AddHandle(uint32_t handle, bool create, uint32_t flags, uint32_t periodMs) {
  CacheValue* entry = Find(handle);
  bool created = false;
  if (!entry) {
    if (!create) return false;
    auto fresh = std::make_unique<CacheValue>();
    std::unique_ptr<MemoryBlob> arena(NewValueArena());
    // The placeholder means a new entry has a non-null Value before any device read. Until
    // release, the unique_ptr frees the arena if building it throws.
    fresh->Value =
        DUQNew<ExceptionType>(arena.get(), 5u, *DUQNew<VoidType>(arena.get()), kNoValueText);
    fresh->mOwnArena = arena.release();
    entry = fresh.release();
    mValues.Insert(handle, entry);
    created = true;
  }
  entry->Flags |= flags;
  if (periodMs != 0) {
    // The shortest requested period wins, then the floor applies: 0 with a request of 2000 becomes
    // 5000, a later 10000 leaves 5000, and 30000 with a request of 8000 becomes 8000.
    if (entry->PeriodMs == 0 || entry->PeriodMs > periodMs) entry->PeriodMs = periodMs;
    entry->PeriodMs = std::max(entry->PeriodMs, kMinPeriodMs);
  }
  return created;
}

CacheValue* Cache::Find(uint32_t handle) {
  CacheValue** found = mValues.Find(handle);
  return found ? *found : nullptr;
}

const CacheValue* Cache::Find(uint32_t handle) const {
  CacheValue* const* found = mValues.Find(handle);
  return found ? *found : nullptr;
}

void Cache::StoreValue(CacheValue& entry, const DUQType& value, double time, TickStamp tick) {
  // Copied before the previous arena goes: the value may live in it.
  StoreCopy(entry, CopyValue(value), time, tick);
}

// Touches no cache state, which is why it can run without the lock.
Cache::ValueCopy Cache::CopyValue(const DUQType& value) {
  ValueCopy copy;
  copy.arena.reset(NewValueArena());
  copy.value = value.duplicate(copy.arena.get());
  return copy;
}

std::unique_ptr<MemoryBlob> Cache::StoreCopy(CacheValue& entry, ValueCopy copy, double time,
                                             TickStamp tick) {
  // The old arena is handed to the caller rather than deleted here, so its destruction can wait
  // until the lock is released. Dropping the result destroys it at once.
  std::unique_ptr<MemoryBlob> previous(entry.mOwnArena);
  entry.mOwnArena = copy.arena.release();
  entry.Value = copy.value;
  entry.Time = time;
  entry.Tick = tick;
  entry.Flags &= ~CacheFlagPending;
  // The release order pairs with the acquire load in PendingClearCount.
  mPendingClears.fetch_add(1, std::memory_order_release);
  return previous;
}

CacheValue& Cache::PutEntry(uint32_t handle, DUQType* value, QEPP_ModuleBase* module, double time,
                            TickStamp tick, uint32_t flags) {
  mPendingClears.fetch_add(1, std::memory_order_release);
  auto fresh = std::make_unique<CacheValue>();
  fresh->Value = value;
  fresh->Module = module;
  fresh->Time = time;
  fresh->Tick = tick;
  fresh->Flags = flags;
  CacheValue** slot = mValues.Find(handle);
  if (!slot) {
    CacheValue* entry = fresh.release();
    mValues.Insert(handle, entry);
    return *entry;
  }
  CacheValue* old = *slot;
  // The arena moves to the new entry when the new value lies in it; deleting it would leave that
  // value dangling. Otherwise, including for a null value, it goes with the old entry.
  if (old->mOwnArena && value && value->Blob() == old->mOwnArena) {
    fresh->mOwnArena = old->mOwnArena;  // the new value lives in the old entry's arena
  } else {
    delete old->mOwnArena;
  }
  // Pointers to the replaced entry obtained from Find end here; callers must use the returned
  // reference.
  delete old;
  *slot = fresh.release();
  return **slot;
}

void Cache::AdoptArena(MemoryBlob* arena) {
  // Null is ignored and a repeated arena is kept once.
  if (arena && std::find(mAdopted.begin(), mAdopted.end(), arena) == mAdopted.end()) {
    mAdopted.push_back(arena);
  }
}

namespace {

void StampCycle(bool& done, double now, double& lastTime, double& lastPeriod, double& sum,
                uint32_t& count, double& sumHour, uint32_t& countHour) {
  if (!done) return;
  done = false;
  // The first finished cycle only sets the start time, as there is no earlier one to measure from.
  // Cycles ending at 100, 105 and 112 give periods 5 and 7, so the sum is 12 and the count 2.
  if (lastTime != 0.0) {
    lastPeriod = now - lastTime;
    sum += lastPeriod;
    sumHour += lastPeriod;
    ++count;
    ++countHour;
  }
  lastTime = now;
}

}  // namespace

void Cache::UpdateCycleStatistics() {
  std::lock_guard<CountingRecursiveLock> hold(Lock);
  // One reading serves both cycles, so two that are done together get the same time.
  const double now = UnixTimeNow();
  CacheStatistics& s = Statistics;
  StampCycle(HighSpeedCycleDone, now, s.LastHighSpeedCacheUpdateTime,
             s.LastHighSpeedCacheUpdatePeriod, s.HighSpeedPeriodSum, s.HighSpeedPeriodCount,
             s.HighSpeedPeriodSumHour, s.HighSpeedPeriodCountHour);
  StampCycle(LowSpeedCycleDone, now, s.LastLowSpeedCacheUpdateTime, s.LastLowSpeedCacheUpdatePeriod,
             s.LowSpeedPeriodSum, s.LowSpeedPeriodCount, s.LowSpeedPeriodSumHour,
             s.LowSpeedPeriodCountHour);
}

}  // namespace XLVYR
