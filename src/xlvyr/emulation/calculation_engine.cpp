/*
 * Updates the emulated modules of the registered devices in passes paced by a timer. AddDevice
 * only places a device in the pending table; the next pass moves it to the active table and, once
 * its start delay is over, updates its modules while holding the lock of its cache. A busy cache
 * is passed over and tried again within the same pass, until the retry budget is spent and the
 * engine waits for it. Locks are taken in the order pending, active, cache. An exception ends the
 * pass for its device alone and is reported once per kind.
 */
#include "xlvyr/emulation/calculation_engine.h"

#include <exception>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/com_error.h"
#include "tools/zrxmsg.h"
#include "xlvyr/emulation/engine_table.h"

namespace {

// What an exception says, and its kind (its class), by which repeated reports are dropped.
void Describe(std::exception_ptr error, std::string& kind, std::string& text) {
  try {
    // Rethrowing is how the type behind an exception_ptr is found; the specific handlers stand
    // before std::exception so that each can use its own text.
    std::rethrow_exception(std::move(error));
  } catch (const ZRXmsg& e) {
    kind = typeid(e).name();
    text = e.Message().Str();
  } catch (const Platform::ComError& e) {
    kind = typeid(e).name();
    text = ComErrorText(e).Str();
  } catch (const se_error& e) {
    kind = typeid(e).name();
    text = e.Name();
  } catch (const std::exception& e) {
    kind = typeid(e).name();
    text = e.what();
  } catch (...) {
    kind = "unknown";
    text = "unknown exception";
  }
}

}  // namespace

// Without a clock mClock stays null, and each use asks CurrentTimeSource() afresh. Without an
// engine count the statistics show one calculation thread.
CalculationEngine::CalculationEngine(std::unique_ptr<XLVYR::PassTimer> timer,
                                     XLVYR::EngineServices services,
                                     const std::atomic<uint32_t>* engineCount)
    : mTimer(std::move(timer)),
      mConfiguration(services.Configuration != nullptr ? *services.Configuration
                                                       : XLVYR::NetworkEngineConfiguration()),
      mClock(services.Clock),
      mReport(services.Report ? std::move(services.Report) : XLVYR::ReportEngineError),
      mEngineCount(engineCount) {}

CalculationEngine::~CalculationEngine() = default;

void CalculationEngine::CreateEngines() {
  XLVYR::EngineTable::Default().CreateEngines();
}

bool CalculationEngine::RegisterDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                                       const IRefPtr<XLVYR::Cache>& cache,
                                       const IRefPtr<TranslationTree>& tree,
                                       const IRefPtr<QEPP_ModuleList>& list) {
  return XLVYR::EngineTable::Default().RegisterDevice(deviceId, map, cache, tree, list);
}

bool CalculationEngine::AddDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                                  const IRefPtr<XLVYR::Cache>& cache,
                                  const IRefPtr<TranslationTree>& tree,
                                  const IRefPtr<QEPP_ModuleList>& list) {
  Replaced replaced;  // released after the lock (see MergePendingDevices)
  return AddDevice(deviceId, map, cache, tree, list, replaced);
}

// The caller owns replaced, which therefore outlives the guard in here: the old objects are still
// referenced when the lock is released.
bool CalculationEngine::AddDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                                  const IRefPtr<XLVYR::Cache>& cache,
                                  const IRefPtr<TranslationTree>& tree,
                                  const IRefPtr<QEPP_ModuleList>& list, Replaced& replaced) {
  std::lock_guard<std::mutex> guard(mPendingLock);
  IRefPtr<KernelInfo>* entry = mPending.Find(deviceId);
  // A second call before the next merge reuses the pending entry and its delay. A device that is
  // already active gets a new entry, so its start delay begins again once that is merged.
  if (entry == nullptr) {
    IRefPtr<KernelInfo> info(new KernelInfo());
    info->StartDelay = kStartDelayPasses;
    mPending.Insert(deviceId, info);
    entry = mPending.Find(deviceId);
  }
  replaced.ModuleList = (*entry)->ModuleList;
  replaced.Cache = (*entry)->Cache;
  replaced.Map = (*entry)->Map;
  replaced.Tree = (*entry)->Tree;
  (*entry)->ModuleList = list;
  (*entry)->Cache = cache;
  (*entry)->Map = map;
  (*entry)->Tree = tree;
  // The set covers pending and active devices alike, so HasDevice gives the same answer before and
  // after the merge.
  mMembers.insert(deviceId);
  mPendingCount.store(mPending.Count(), std::memory_order_relaxed);
  return true;
}

bool CalculationEngine::HasDevice(uint32_t deviceId) const {
  std::lock_guard<std::mutex> guard(mPendingLock);
  return mMembers.count(deviceId) != 0;
}

uint32_t CalculationEngine::Run() {
  Begin();
  while (RunTurn()) {
  }
  return 0;
}

bool CalculationEngine::RunTurn() {
  // Tested even when a pass is owed, so a stop also ends a run of overrunning passes that never
  // reach Wait.
  if (mTimer->Stopped()) return false;
  if (!mPassOwed && !mTimer->Wait()) return false;
  // Cleared before the pass, because the pass sets it again when it overruns.
  mPassOwed = false;
  RunOnePass();
  return true;
}

// Called from Run and from each pass, so passes driven directly through RunTurn or RunOnePass are
// set up as well; the later calls do nothing.
void CalculationEngine::Begin() {
  if (mBegun) return;
  mBegun = true;
  mTurns = 0;
  mStats = ThreadStatistics();
  RefreshConfiguration(true);
}

// A failing refresh is reported and the engine carries on; without a device, Report keeps the
// kinds already seen in a set of their own.
void CalculationEngine::RefreshConfiguration(bool force) {
  try {
    mConfiguration.Refresh(force);
  } catch (...) {
    std::string kind;
    std::string text;
    Describe(std::current_exception(), kind, text);
    Report(nullptr, 0, "configuration refresh", kind, text);
  }
}

double CalculationEngine::SecondsSince(uint64_t startMs) {
  TimeSource& clock = mClock != nullptr ? *mClock : CurrentTimeSource();
  const uint64_t now = clock.MonotonicMs();
  // The comparison keeps the unsigned difference from wrapping: a start of 1000 and a now of 3500
  // give 2.5, a start later than now gives 0.
  return now > startMs ? static_cast<double>(now - startMs) / 1000.0 : 0.0;
}

void CalculationEngine::RunOnePass() {
  Begin();
  // The pass that refreshes does not count itself: were kRefreshTurns 3, four passes would count
  // up and the fifth would refresh.
  if (mTurns > kRefreshTurns) {
    RefreshConfiguration(false);
    mTurns = 0;
  } else {
    ++mTurns;
  }
  TimeSource& clock = mClock != nullptr ? *mClock : CurrentTimeSource();
  // Time stamps are wall-clock; durations come from the monotonic clock, so that a step of the
  // wall clock is never taken for an overrun or a negative period.
  const double passStart = clock.UnixSeconds();
  const uint64_t passStartMs = clock.MonotonicMs();

  // Must come before mActiveLock is taken here, since the merge locks that non-recursive mutex
  // itself.
  MergePendingDevices();
  {
    std::lock_guard<std::mutex> active(mActiveLock);
    ResetPassState();
    bool skipped = true;
    // Sweeps again while a cache was busy, so the other devices run between two tries. It ends
    // because each failed try uses up one unit of the device's budget, and at 0 RunDevice blocks
    // instead of skipping.
    while (skipped) {
      skipped = false;
      mActive.ForEach([&](uint32_t deviceId, const IRefPtr<KernelInfo>& info) {
        if (info->Done) return;
        try {
          RunDevice(deviceId, *info, passStart, skipped);
        } catch (...) {
          // Without this a device that throws before RunDevice marks it done would be run again in
          // the next sweep.
          info->Done = true;
          std::string kind;
          std::string text;
          Describe(std::current_exception(), kind, text);
          Report(info.Get(), deviceId, "device", kind, text);
        }
      });
    }

    ++mStats.Passes;
    const double d = SecondsSince(passStartMs);
    mStats.PeriodSum += d;
    // The whole duration is added, not the excess: a pass of 1.4 s adds 1.4 to the sum.
    if (d > 1.0) {
      ++mStats.SecOverflows;
      mStats.SecOverflowSum += d;
    }
    const double cpu = clock.ThreadCpuSeconds();
    // The clock gives a running total, so the share of this pass is the difference from the total
    // stored last time.
    mStats.LastCpu = cpu - mStats.CpuTotal;
    mStats.CpuTotal = cpu;
    if (mTimer->Poll()) {
      // The pass overran a tick: the next one starts without waiting.
      ++mStats.WaitOverflows;
      mPassOwed = true;
    }
  }
}

void CalculationEngine::MergePendingDevices() {
  // The replaced entries are released after the locks: the last reference to an old cache
  // destroys its modules, and a data recorder saves its log then, which a request asking
  // HasDevice must not wait for.
  std::vector<IRefPtr<KernelInfo>> replaced;
  std::lock_guard<std::mutex> pending(mPendingLock);
  // With nothing pending, the pass goes on without touching mActiveLock.
  if (mPending.Count() == 0) return;
  std::lock_guard<std::mutex> active(mActiveLock);
  mPending.ForEach([&](uint32_t deviceId, const IRefPtr<KernelInfo>& info) {
    // The entry is exchanged whole, so a device registered again also starts with an empty set of
    // reported errors.
    if (IRefPtr<KernelInfo>* old = mActive.Find(deviceId)) {
      replaced.push_back(*old);
      *old = info;
    } else {
      mActive.Insert(deviceId, info);
    }
  });
  mPending.Clear();
  mPendingCount.store(0, std::memory_order_relaxed);
  mActiveCount.store(mActive.Count(), std::memory_order_relaxed);
}

// Gives each active device a full budget for the coming sweeps; the caller holds mActiveLock.
void CalculationEngine::ResetPassState() {
  mActive.ForEach([](uint32_t, const IRefPtr<KernelInfo>& info) {
    info->RetryBudget = kTryBudget;
    info->Done = false;
  });
}

// Returns with Done still false only when the cache was busy, and then sets skipped to ask for
// another sweep.
void CalculationEngine::RunDevice(uint32_t deviceId, KernelInfo& info, double passStart,
                                  bool& skipped) {
  // The records are reused from device to device: building them anew costs allocations.
  NOMDevice& device = mDeviceRecord;
  NOMSite& site = mSiteRecord;
  // The order matters: GetSite needs the PortID that GetDevice has just filled in, as the reused
  // record may hold another device's. A disabled device stays in the active table and runs again
  // once the configuration enables it.
  if (!mConfiguration.GetDevice(static_cast<int32_t>(deviceId), device) ||
      !mConfiguration.GetSite(device.PortID, site) || !device.Enabled || !site.Enabled) {
    info.Done = true;
    return;
  }
  // Counts down only in passes where device and site are enabled: a delay of 2 skips two such
  // passes and the third goes on.
  if (info.StartDelay > 0) {
    --info.StartDelay;
    info.Done = true;
    return;
  }
  if (!info.ModuleList || !info.ModuleList->Sequenced() || !info.Cache) {
    info.Done = true;
    return;
  }

  TimeSource& clock = mClock != nullptr ? *mClock : CurrentTimeSource();
  // Taken before the lock, so the device's period includes the time spent waiting for a busy
  // cache.
  const uint64_t deviceStartMs = clock.MonotonicMs();
  XLVYR::Cache& cache = *info.Cache;
  std::unique_lock<CountingRecursiveLock> lock(cache.Lock, std::defer_lock);
  bool blocking = false;
  if (info.RetryBudget > 0) {
    --info.RetryBudget;
    if (!lock.try_lock()) {
      // Kept in the entry for now, because the cache's statistics are written only under the lock
      // that was just refused.
      ++info.UncountedTryFails;
      ++mStats.TryFails;
      skipped = true;
      return;
    }
  } else {
    lock.lock();
    blocking = true;
    ++mStats.CritEnters;
  }

  XLVYR::CacheStatistics& s = cache.Statistics;
  s.NumTryEnterFailsDevice += info.UncountedTryFails;
  info.UncountedTryFails = 0;
  if (blocking) ++s.NumCritEntersDevice;
  // The thread's values as the previous passes left them.
  s.LastCalcTimeStampThread = passStart;
  s.NumTryEnterFailsThread = mStats.TryFails;
  s.NumCritEntersThread = mStats.CritEnters;
  s.NumCritBlocksThread = cache.Lock.ContentionCount();
  s.NumSecOverflowThread = mStats.SecOverflows;
  s.SecOverflowSumThread = mStats.SecOverflowSum;
  s.CalcPeriodSumThread = mStats.PeriodSum;
  s.NumCalcSecThread = mStats.Passes;
  s.LastCPUTimeThread = mStats.LastCpu;
  s.CPUTimeSumThread = mStats.CpuTotal;

  info.Done = true;  // also when a module throws: the device is tried again next pass
  // The cache stays locked for the whole run. If a module throws, the modules after it and the
  // statistics below are left out for this pass, and unwinding releases the lock.
  for (QEPP_ModuleBase* module : info.ModuleList->Execution()) module->Update();

  s.DeviceID = deviceId;
  s.CalcThreadID = ThreadId();
  s.NumCalcThreads = mEngineCount != nullptr ? mEngineCount->load(std::memory_order_relaxed) : 1;
  s.NumDevicesThisThread = mActive.Count();
  s.NumWaitOverflowThread = mStats.WaitOverflows;
  s.LastCalcPeriodDevice = SecondsSince(deviceStartMs);
  s.CalcPeriodSumDevice += s.LastCalcPeriodDevice;
  ++s.NumCalcSecDevice;
}

void CalculationEngine::Report(KernelInfo* info, uint32_t deviceId, const char* where,
                               const std::string& kind, const std::string& text) {
  std::set<std::string>& reported = info != nullptr ? info->ReportedErrors : mReportedRefreshErrors;
  // Dropped by kind, not by text: two std::runtime_error with different messages give one line per
  // device. The kind is entered before the report is made, so a report that fails is not repeated.
  if (!reported.insert(kind).second) return;
  std::string line = "Calculation thread " + std::to_string(ThreadId()) + ": ";
  if (info != nullptr) line += "device " + std::to_string(deviceId) + ": ";
  line += std::string(where) + " failed: " + text;
  try {
    mReport(line);
  } catch (...) {
    // A report that cannot be made must not stop the engine.
  }
}
