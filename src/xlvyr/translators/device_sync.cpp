/*
 * Hands out one record per device id from a map guarded by a mutex, so callers with the same id
 * share one record.
 */
#include "xlvyr/translators/device_sync.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace XLVYR {

namespace {

struct SyncRegistry {
  std::mutex lock;
  std::unordered_map<uint32_t, std::unique_ptr<DeviceSyncRecord>> records{11};
};

SyncRegistry& Registry() {
  // Never deleted, so records remain usable during static destruction.
  static SyncRegistry* registry = new SyncRegistry;
  return *registry;
}

}  // namespace

DeviceSyncRecord* GetDeviceSyncRecord(uint32_t deviceId) {
  SyncRegistry& r = Registry();
  std::lock_guard<std::mutex> hold(r.lock);
  try {
    // If make_unique throws, the empty slot stays and the next call fills it.
    std::unique_ptr<DeviceSyncRecord>& slot = r.records[deviceId];
    if (!slot) slot = std::make_unique<DeviceSyncRecord>();
    return slot.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace XLVYR
