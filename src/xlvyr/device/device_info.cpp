#include "xlvyr/device/device_info.h"

#include "tools/per_thread_memo.h"
#include "tools/uint32dictionary.h"

namespace XLVYR {

namespace {

struct DeviceRegistry {
  std::mutex lock;
  Uint32Dictionary<DeviceInfo*> records{101, true};
};

DeviceRegistry& Registry() {
  static DeviceRegistry* registry = new DeviceRegistry;
  return *registry;
}

}  // namespace

IRefPtr<TranslationTree> DeviceInfo::GetTree() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mTree;
}

IRefPtr<TranslationMap> DeviceInfo::GetMap() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mMap;
}

IRefPtr<Cache> DeviceInfo::GetCache() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mCache;
}

DeviceInfo::Snapshot DeviceInfo::GetAll() const {
  std::lock_guard<std::mutex> hold(mLock);
  return Snapshot{mTree, mMap, mCache};
}

// The replaced object is released outside the lock: its destruction may take long (a cache
// frees all its arenas) and must not hold up readers.
void DeviceInfo::SetTree(const IRefPtr<TranslationTree>& tree) {
  IRefPtr<TranslationTree> old = tree;
  std::lock_guard<std::mutex> hold(mLock);
  std::swap(old, mTree);
}

void DeviceInfo::SetMap(const IRefPtr<TranslationMap>& map) {
  IRefPtr<TranslationMap> old = map;
  std::lock_guard<std::mutex> hold(mLock);
  std::swap(old, mMap);
}

void DeviceInfo::SetCache(const IRefPtr<Cache>& cache) {
  IRefPtr<Cache> old = cache;
  std::lock_guard<std::mutex> hold(mLock);
  std::swap(old, mCache);
}

IRefPtr<DeviceInfo> GetDeviceInfo(uint32_t deviceId) {
  struct Tag {};
  // Records are never removed: a thread that found one keeps its address.
  return PerThreadMemo<Tag, DeviceInfo>::Get(deviceId, [](uint32_t id) {
    DeviceRegistry& registry = Registry();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (DeviceInfo** found = registry.records.Find(id)) return *found;
    auto* record = new DeviceInfo;
    record->AddRef();  // the registry's reference, never released
    registry.records.Insert(id, record);
    return record;
  });
}

}  // namespace XLVYR
