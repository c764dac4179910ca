// The calculation engines: the translator's own threads that run every registered device's
// emulated modules once a second, holding the device's cache lock, and publish their timing in
// the device's cache for the diagnostics module.
//
// An engine is an instance: it can be built with a timer and services of a test's choosing and
// without starting its thread, and RunOnePass runs one turn of its loop on the caller's thread.
// Run, the thread body, is the timer around it.
//
// A device is handed over with AddDevice (normally through EngineTable::RegisterDevice), waits
// in the pending set until the next pass merges it, skips its first 40 passes and then runs at
// every pass in which the device and its site are enabled. A new hand-over of the device
// replaces its entry at the next pass and starts the 40 passes again. Devices are never removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "tools/uint32dictionary.h"
#include "tools/utils/refptr.h"
#include "tools/win32_thread.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/device/cache.h"
#include "xlvyr/emulation/engine_services.h"
#include "xlvyr/emulation/module_list.h"
#include "xlvyr/emulation/pass_timer.h"
#include "xlvyr/map/translation_map.h"

namespace XLVYR {
class EngineTable;
}

// One device of an engine. Its fields are touched only by the thread that runs the passes,
// under the engine's active lock, except while pending.
// The list is declared after the cache so that it is released first: modules never outlive
// the cache they point at.
class KernelInfo : public RefBase {
 public:
  IRefPtr<TranslationTree> Tree;
  IRefPtr<TranslationMap> Map;  // kept alive, not read by the engine
  IRefPtr<XLVYR::Cache> Cache;
  IRefPtr<QEPP_ModuleList> ModuleList;
  int32_t StartDelay = 40;  // passes still to skip before the modules first run
  int32_t RetryBudget = 0;  // try-acquisitions of the cache lock left in this pass
  bool Done = false;        // dealt with in this pass
  // Failed try-acquisitions not yet added to the cache's count: the count is written only
  // once the lock is held.
  uint32_t UncountedTryFails = 0;
  std::set<std::string> ReportedErrors;  // kinds of error already reported for the device
};

class CalculationEngine : public Win32::MTAThread {
 public:
  static constexpr int32_t kStartDelayPasses = 40;
  static constexpr int32_t kTryBudget = 3;
  // The configuration is refreshed when the turn counter, before it is raised, is above this.
  static constexpr uint32_t kRefreshTurns = 30;
  static constexpr uint32_t kBuckets = 11;

  // Thread statistics of an engine, as they stand after its last pass.
  struct ThreadStatistics {
    uint32_t Passes = 0;
    double PeriodSum = 0.0;
    double LastCpu = 0.0;
    double CpuTotal = 0.0;
    uint32_t SecOverflows = 0;
    double SecOverflowSum = 0.0;
    uint32_t WaitOverflows = 0;
    uint32_t CritEnters = 0;
    uint32_t TryFails = 0;
  };

  // engineCount: the count written into every cache as the number of engines (null: 1). The
  // thread is not started; Start runs Run on it.
  CalculationEngine(std::unique_ptr<XLVYR::PassTimer> timer, XLVYR::EngineServices services,
                    const std::atomic<uint32_t>* engineCount = nullptr);
  ~CalculationEngine() override;

  // Creates the process-wide engines once; RegisterDevice calls it every time.
  static void CreateEngines();
  // Hands the device to an engine of the process-wide table: the one that has it already, else
  // the one with the fewest devices. Answers true.
  static bool RegisterDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                             const IRefPtr<XLVYR::Cache>& cache,
                             const IRefPtr<TranslationTree>& tree,
                             const IRefPtr<QEPP_ModuleList>& list);

  // What a hand-over takes from a device still queued: the caller releases it after its own
  // locks, since the last reference to an old cache frees its modules (a data recorder saves
  // its log then). The list is declared last so that it dies before its cache.
  struct Replaced {
    IRefPtr<TranslationTree> Tree;
    IRefPtr<TranslationMap> Map;
    IRefPtr<XLVYR::Cache> Cache;
    IRefPtr<QEPP_ModuleList> ModuleList;
  };

  // Queues the device for the next pass with a fresh start delay (a device already queued keeps
  // its entry and takes the latest references, handing the earlier ones to replaced). Answers
  // true.
  bool AddDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                 const IRefPtr<XLVYR::Cache>& cache, const IRefPtr<TranslationTree>& tree,
                 const IRefPtr<QEPP_ModuleList>& list, Replaced& replaced);
  // As above, releasing what it replaces after the engine's lock.
  bool AddDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                 const IRefPtr<XLVYR::Cache>& cache, const IRefPtr<TranslationTree>& tree,
                 const IRefPtr<QEPP_ModuleList>& list);
  // Whether the engine has the device, pending or active. Never waits for a running pass.
  bool HasDevice(uint32_t deviceId) const;
  // Pending plus active entries, read without locks.
  uint32_t DeviceCount() const {
    return mPendingCount.load(std::memory_order_relaxed) +
           mActiveCount.load(std::memory_order_relaxed);
  }
  uint32_t PendingCount() const { return mPendingCount.load(std::memory_order_relaxed); }
  uint32_t ActiveCount() const { return mActiveCount.load(std::memory_order_relaxed); }

  // One turn of the loop without the wait: the first turn refreshes the configuration (forced),
  // every 32nd after it unforced; merges the pending devices, runs every active device, counts
  // the pass and owes the next pass when the timer signalled meanwhile.
  void RunOnePass();
  // Waits for the timer unless a pass is owed, then RunOnePass; false when the timer has
  // stopped (asked at every turn, owed or not) or the wait failed.
  bool RunTurn();
  bool PassOwed() const { return mPassOwed; }

  // For the thread that runs the passes (tests read them between passes).
  const ThreadStatistics& Statistics() const { return mStats; }

 protected:
  uint32_t Run() override;

 private:
  void Begin();
  void RefreshConfiguration(bool force);
  void MergePendingDevices();
  void ResetPassState();
  // One device's turn in a sweep; sets skipped when the cache lock was busy.
  void RunDevice(uint32_t deviceId, KernelInfo& info, double passStart, bool& skipped);
  void Report(KernelInfo* info, uint32_t deviceId, const char* where, const std::string& kind,
              const std::string& text);
  double SecondsSince(uint64_t startMs);

  std::unique_ptr<XLVYR::PassTimer> mTimer;
  XLVYR::EngineConfiguration& mConfiguration;
  TimeSource* mClock;  // null: the installed time source
  std::function<void(const std::string&)> mReport;
  const std::atomic<uint32_t>* mEngineCount;

  mutable std::mutex mPendingLock;  // mPending, mMembers
  Uint32Dictionary<IRefPtr<KernelInfo>> mPending{kBuckets};
  // Every device the engine has, pending or active: HasDevice reads it without waiting for the
  // active lock, which a pass holds throughout.
  std::unordered_set<uint32_t> mMembers;
  std::mutex mActiveLock;  // mActive, held for a whole pass
  Uint32Dictionary<IRefPtr<KernelInfo>> mActive{kBuckets};
  std::atomic<uint32_t> mPendingCount{0};
  std::atomic<uint32_t> mActiveCount{0};

  // The thread that runs the passes alone touches these.
  bool mBegun = false;
  bool mPassOwed = false;
  uint32_t mTurns = 0;
  ThreadStatistics mStats;
  std::set<std::string> mReportedRefreshErrors;
  NOMDevice mDeviceRecord;
  NOMSite mSiteRecord;
};
