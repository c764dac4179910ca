// The record of one device that outlives the requests to it: its tree, translation map and
// value cache, the time of its last configuration change and the tick of its last answer. One
// record per device id in a process-wide registry; records are never removed.
//
// Calls for one device run on several threads at once: the references are swapped whole under
// the record's own lock, the two stamps are atomic, so a reader sees either the old or the new
// object and never a torn value.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "tools/clock.h"
#include "tools/utils/refptr.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/device/cache.h"
#include "xlvyr/map/translation_map.h"

namespace XLVYR {

class DeviceInfo : public RefBase {
 public:
  // The three references at one moment.
  struct Snapshot {
    IRefPtr<TranslationTree> Tree;
    IRefPtr<TranslationMap> Map;
    IRefPtr<XLVYR::Cache> Cache;
  };

  DeviceInfo() = default;
  DeviceInfo(const DeviceInfo&) = delete;
  DeviceInfo& operator=(const DeviceInfo&) = delete;

  IRefPtr<TranslationTree> GetTree() const;
  IRefPtr<TranslationMap> GetMap() const;
  IRefPtr<XLVYR::Cache> GetCache() const;
  Snapshot GetAll() const;
  void SetTree(const IRefPtr<TranslationTree>& tree);
  void SetMap(const IRefPtr<TranslationMap>& map);
  void SetCache(const IRefPtr<XLVYR::Cache>& cache);

  // Seconds since 1970 UTC of the last configuration change; its low 32 bits are the setup
  // counters. 0 at creation.
  int64_t ChangeTime() const { return mChangeTime.load(std::memory_order_acquire); }
  void SetChangeTime(int64_t seconds) { mChangeTime.store(seconds, std::memory_order_release); }

  // Monotonic tick of the last answer from the device; never at creation.
  TickStamp LastAnswerTick() const { return mLastAnswerTick.Load(); }
  void SetLastAnswerTick(TickStamp tick) { mLastAnswerTick.Store(tick); }

  // Serialises the device's set-up (taking over a new tree or map and building its cache), so
  // that two requests never build over each other; held by nothing else.
  std::recursive_mutex& SetupLock() { return mSetupLock; }

 private:
  mutable std::mutex mLock;  // the three references
  IRefPtr<TranslationTree> mTree;
  IRefPtr<TranslationMap> mMap;
  IRefPtr<XLVYR::Cache> mCache;
  std::atomic<int64_t> mChangeTime{0};
  AtomicTickStamp mLastAnswerTick;
  std::recursive_mutex mSetupLock;
};

// The record of the device; created empty on the first call for an id, the same record on
// every later call.
IRefPtr<DeviceInfo> GetDeviceInfo(uint32_t deviceId);

}  // namespace XLVYR
