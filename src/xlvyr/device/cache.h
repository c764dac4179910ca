// A device's value cache: the last known value of every register the translator keeps up to
// date on its own and of every value the emulated modules produce, with the refresh state the
// request path carries across requests and the statistics the diagnostics module publishes.
// The request path, the calculation threads and the log recorders share it under its Lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/clock.h"
#include "tools/counting_lock.h"
#include "tools/memblob.h"
#include "tools/uint32dictionary.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "vyr/tree/translationtree.h"
#include "vyr/typescpp/duqtype.h"

class QEPP_ModuleBase;

namespace XLVYR {

// CacheValue::Flags.
constexpr uint32_t CacheFlagSetup = 0x01;            // a changed value stamps the setup time
constexpr uint32_t CacheFlagModule = 0x02;           // input or output of an emulated module
constexpr uint32_t CacheFlagAnswerFromCache = 0x04;  // statements answered while fresh
constexpr uint32_t CacheFlagNoPeriodRefresh = 0x08;  // not re-read when the period elapses
constexpr uint32_t CacheFlagLowSpeed = 0x10;         // re-read every low-speed cycle
constexpr uint32_t CacheFlagHighSpeed = 0x20;        // re-read every high-speed cycle in use
constexpr uint32_t CacheFlagAuto = 0x40;             // kept up to date from the device
constexpr uint32_t CacheFlagPending = 0x80;          // a device read is under way

// The current UTC time as seconds since 1970-01-01 00:00 with fraction, from the installed
// time source: the time of cache values and of the cycle statistics.
double UnixTimeNow();

// One cached value. Read and written only under the cache's Lock.
class CacheValue {
 public:
  CacheValue() = default;
  CacheValue(const CacheValue&) = delete;
  CacheValue& operator=(const CacheValue&) = delete;

  DUQType* Value = nullptr;
  QEPP_ModuleBase* Module = nullptr;  // the emulated module that produces the value
  double Time = 0.0;                  // seconds since 1970 UTC of the last update; 0.0: never
  TickStamp Tick;                     // monotonic tick of the last update; never at creation
  uint32_t PeriodMs = 0;              // refresh period; 0: none
  uint32_t UseCount = 0;              // enabled emulated modules that read the value
  uint32_t Flags = 0;

  bool Has(uint32_t flags) const { return (Flags & flags) != 0; }
  // Updated and not more than PeriodMs ago. A value never updated is never fresh.
  bool IsFresh(uint64_t nowMs) const { return Tick.Within(nowMs, PeriodMs); }
  // The arena the cache made for this entry alone; null for an entry a module put.
  const MemoryBlob* OwnArena() const { return mOwnArena; }

 private:
  friend class Cache;
  MemoryBlob* mOwnArena = nullptr;
};

// Calculation and refresh statistics, all zero at creation; written and read under the
// cache's Lock. The comments name the writer: the calculation engine once per pass over the
// device, or Cache::UpdateCycleStatistics.
struct CacheStatistics {
  double LastCalcTimeStampThread = 0.0;  // engine: start of the current pass
  uint32_t CalcThreadID = 0;             // engine
  uint32_t NumCalcThreads = 0;           // engine
  uint32_t NumDevicesThisThread = 0;     // engine
  double LastCalcPeriodThread = 0.0;     // never written: reads 0
  uint32_t NumCalcSecThread = 0;         // engine
  double CalcPeriodSumThread = 0.0;      // engine
  double LastCPUTimeThread = 0.0;        // engine
  double CPUTimeSumThread = 0.0;         // engine
  uint32_t NumSecOverflowThread = 0;     // engine
  double SecOverflowSumThread = 0.0;     // engine
  uint32_t NumWaitOverflowThread = 0;    // engine
  uint32_t NumCritEntersThread = 0;      // engine
  uint32_t NumTryEnterFailsThread = 0;   // engine
  uint32_t NumCritBlocksThread = 0;      // engine
  uint32_t DeviceID = 0;                 // engine
  double LastCalcPeriodDevice = 0.0;     // engine
  double CalcPeriodSumDevice = 0.0;      // engine
  uint32_t NumCalcSecDevice = 0;         // engine
  uint32_t NumCritEntersDevice = 0;      // engine
  uint32_t NumTryEnterFailsDevice = 0;   // engine
  double LastHighSpeedCacheUpdateTime = 0.0;
  double LastLowSpeedCacheUpdateTime = 0.0;
  double LastHighSpeedCacheUpdatePeriod = 0.0;
  double LastLowSpeedCacheUpdatePeriod = 0.0;
  double HighSpeedPeriodSum = 0.0;
  uint32_t HighSpeedPeriodCount = 0;
  double HighSpeedPeriodSumHour = 0.0;  // the hourly pair is zeroed by the diagnostics module
  uint32_t HighSpeedPeriodCountHour = 0;
  double LowSpeedPeriodSum = 0.0;
  uint32_t LowSpeedPeriodCount = 0;
  double LowSpeedPeriodSumHour = 0.0;
  uint32_t LowSpeedPeriodCountHour = 0;
};

// Shared through IRefPtr<Cache> by the device record, the translators of running requests and
// the calculation engine. Every field and every entry is read and written under Lock, which
// the request path holds only for short look-ups and never during a device exchange.
//
// The cache owns its entries and the arenas their values live in: each entry's own arena, the
// arenas handed over with AdoptArena (an emulated module places all its output values in one
// arena of its own), and any other arena an entry's value lies in when the cache dies. Each
// distinct arena is destroyed once.
class Cache : public RefBase {
 public:
  static constexpr uint32_t kInitialBuckets = 11;
  static constexpr uint32_t kValueArenaBytes = 512;
  static constexpr uint32_t kMinPeriodMs = 5000;
  static constexpr const char* kNoValueText = "No value received from device.";

  Cache();
  ~Cache() override;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Everything below but UpdateCycleStatistics expects the caller to hold Lock; an entry
  // pointer is used only while it is held.

  // Looks the handle up and, when absent and create is set, creates an entry whose value is
  // the ExceptionType 5 "No value received from device." (the caller appends the handle to
  // Order). The found or created entry gains the flags; a period that is not 0 replaces a
  // PeriodMs of 0 or a larger one, and the result is at least kMinPeriodMs. True only when it
  // created the entry.
  bool AddHandle(uint32_t handle, bool create, uint32_t flags, uint32_t periodMs);

  CacheValue* Find(uint32_t handle);
  const CacheValue* Find(uint32_t handle) const;
  uint32_t Count() const { return mValues.Count(); }
  uint32_t BucketCount() const { return mValues.BucketCount(); }
  void Rehash(uint32_t buckets) { mValues.Rehash(buckets); }
  // f(handle, CacheValue&) for every entry, in dictionary order.
  template <class F>
  void ForEach(F&& f) const {
    mValues.ForEach([&f](uint32_t handle, CacheValue* entry) { f(handle, *entry); });
  }

  // A value read from the device: a deep copy in a new arena of the entry's own becomes its
  // Value, the entry's previous own arena is destroyed, Time and Tick are set and
  // CacheFlagPending is cleared.
  void StoreValue(CacheValue& entry, const DUQType& value, double time, TickStamp tick);
  // The same in two steps, so that the copy is made and the previous arena destroyed without
  // Lock: CopyValue makes the deep copy in a new arena (Lock need not be held); StoreCopy, under
  // Lock, makes it the entry's value and hands back the entry's previous own arena.
  struct ValueCopy {
    std::unique_ptr<MemoryBlob> arena;
    DUQType* value = nullptr;
  };
  static ValueCopy CopyValue(const DUQType& value);
  std::unique_ptr<MemoryBlob> StoreCopy(CacheValue& entry, ValueCopy copy, double time,
                                        TickStamp tick);

  // An emulated module's output entry: a new entry under the handle (an entry stored there
  // before is replaced and its own arena destroyed) with the given value, module, times and
  // flags, PeriodMs 0 and UseCount 0. A handle that had no entry is not added to Order.
  CacheValue& PutEntry(uint32_t handle, DUQType* value, QEPP_ModuleBase* module, double time,
                       TickStamp tick, uint32_t flags);

  // Counts the StoreValue and PutEntry calls, the only ones that take CacheFlagPending off an
  // entry: a holder of Lock that set the flag and finds the count unchanged later, without the
  // lock, knows the flag is still set.
  uint32_t PendingClearCount() const { return mPendingClears.load(std::memory_order_acquire); }

  // The cache destroys the arena when it dies (once, however many entries point into it).
  void AdoptArena(MemoryBlob* arena);

  // Stamps the end of the high-speed and low-speed cycles that are marked done, under Lock.
  void UpdateCycleStatistics();

  mutable CountingRecursiveLock Lock;
  IRefPtr<TranslationTree> Tree;
  ZRString TranslatorName;
  uint32_t DeviceId = 0;
  // Monotonic ticks after which the next cycle is due; never set: due at once.
  TickStamp HighSpeedDeadline;
  TickStamp LowSpeedDeadline;
  bool RefreshPending = true;
  bool HighSpeedCycleDone = false;
  bool LowSpeedCycleDone = false;
  std::vector<uint32_t> Order;         // handles in the order their entries were created
  std::vector<uint32_t> RefreshQueue;  // due handles not yet requested from the device
  CacheStatistics Statistics;
  bool EventLogLookedUp = false;
  uint32_t EventLogHandle = 0;
  uint8_t EventCutoff = 0;
  // The device's emulated modules (a QEPP_ModuleList), kept alive by the cache and released
  // first when it dies; the modules refer to the cache without owning it.
  IRefPtr<RefBase> ModuleList;

 private:
  static MemoryBlob* NewValueArena();

  Uint32Dictionary<CacheValue*> mValues{kInitialBuckets};
  std::vector<MemoryBlob*> mAdopted;
  std::atomic<uint32_t> mPendingClears{0};
};

}  // namespace XLVYR
