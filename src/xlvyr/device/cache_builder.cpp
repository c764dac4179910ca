#include "xlvyr/device/cache_builder.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "vyr/tree/moduleobj.h"

namespace XLVYR {

namespace {

// The calls AddEntryHandles makes for one entry, in order: the nine reference handles, the
// entry as a setup register, the entry for its CacheSpec.
constexpr int kEntrySteps = 11;

// The step's (handle, flags); false when the step makes no call.
bool EntryStep(const TranslationInfo& entry, int step, uint32_t& handle, uint32_t& flags) {
  const uint32_t references[] = {
      entry.ScaleHandle,     entry.MultiplierHandle,  entry.OffsetHandle,
      entry.ModbusMinHandle, entry.ModbusMaxHandle,   entry.VYRMinHandle,
      entry.VYRMaxHandle,    entry.ConfigValueHandle, entry.ConfigLabelHandle,
  };
  if (step < 9) {
    handle = references[step];
    flags = CacheFlagLowSpeed;
    return handle != 0;
  }
  handle = entry.VYRHandle;
  if (step == 9) {
    flags = CacheFlagSetup | CacheFlagLowSpeed;
    return entry.SetupReg;
  }
  flags = 0;
  return !entry.CacheSpec.IsEmpty();
}

// The non-recursive part of AddMapHandle: the created entry's map entry, or null.
const TranslationInfo* AddMapHandleOnly(uint32_t handle, uint32_t flags, const TranslationMap& map,
                                        Cache& cache) {
  TranslationInfo* entry = nullptr;
  // The caller holds the map's read lock: the unlocked look-up.
  if (!map.MapReader::Find(handle, entry) || !entry) return nullptr;
  // A setup register keeps its period refresh whichever call reaches it first: the call for
  // its own CacheSpec carries no setup flag.
  const bool setup = (flags & CacheFlagSetup) || entry->SetupReg;
  flags |= CacheFlagAuto | CacheSpecFlags(entry->CacheSpec, setup);
  std::lock_guard<CountingRecursiveLock> hold(cache.Lock);
  return cache.AddHandle(handle, true, flags, map.LowSpeedUpdateRate) ? entry : nullptr;
}

// AddEntryHandles and the AddMapHandle calls it leads to, depth first with a stack of its own:
// a map whose entries refer to each other in a long chain must not exhaust the thread's stack.
// A created entry enters Order once the registers it refers to have.
void AddEntryTree(const TranslationInfo& root, uint32_t rootHandle, bool rootEntersOrder,
                  const TranslationMap& map, Cache& cache) {
  struct Frame {
    const TranslationInfo* entry;
    uint32_t handle;  // the key it was cached under
    int step;
    bool entersOrder;
  };
  std::vector<Frame> stack{{&root, rootHandle, 0, rootEntersOrder}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.step == kEntrySteps) {
      if (top.entersOrder) {
        std::lock_guard<CountingRecursiveLock> hold(cache.Lock);
        cache.Order.push_back(top.handle);
      }
      stack.pop_back();
      continue;
    }
    uint32_t handle = 0;
    uint32_t flags = 0;
    if (!EntryStep(*top.entry, top.step++, handle, flags)) continue;
    if (const TranslationInfo* created = AddMapHandleOnly(handle, flags, map, cache)) {
      stack.push_back(Frame{created, handle, 0, true});  // top is not used past this point
    }
  }
}

}  // namespace

uint32_t CacheSpecFlags(const ZRString& cacheSpec, bool setupRegister) {
  uint32_t flags = 0;
  std::string_view rest = cacheSpec.View();
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view token = rest.substr(0, comma);
    if (token.empty()) break;
    if (token.find('D') != std::string_view::npos) {
      flags |= CacheFlagAnswerFromCache;
      if (!setupRegister) flags |= CacheFlagNoPeriodRefresh;
    } else if (token.find('C') != std::string_view::npos) {
      flags |= CacheFlagAnswerFromCache;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return flags;
}

void AddEntryHandles(const TranslationInfo& entry, const TranslationMap& map, Cache& cache) {
  AddEntryTree(entry, entry.VYRHandle, false, map, cache);
}

void AddMapHandle(uint32_t handle, uint32_t flags, const TranslationMap& map, Cache& cache) {
  if (const TranslationInfo* created = AddMapHandleOnly(handle, flags, map, cache)) {
    AddEntryTree(*created, handle, true, map, cache);
  }
}

void AddModuleInput(uint32_t handle, Cache& cache, const TranslationMap& map) {
  const bool mapped = map.MapReader::Contains(handle);
  const uint32_t flags =
      mapped ? CacheFlagAuto | CacheFlagHighSpeed | CacheFlagModule : CacheFlagModule;
  std::lock_guard<CountingRecursiveLock> hold(cache.Lock);
  if (cache.AddHandle(handle, mapped, flags, map.HighSpeedUpdateRate)) {
    cache.Order.push_back(handle);
  }
}

void AddModuleInputs(uint32_t moduleHandle, const TranslationMap& map, const TreeReader& tree,
                     Cache& cache) {
  VYRObj* object = nullptr;
  if (!tree.Find(moduleHandle, object)) return;
  const auto* module = dynamic_cast<const ModuleObj*>(object);
  if (!module || !module->Inputs()) return;
  for (const CompleteObjectHandle& input : *module->Inputs()) {
    AddModuleInput(input.Handle(), cache, map);
  }
}

IRefPtr<Cache> CreateCache(const IRefPtr<TranslationTree>& tree,
                           const IRefPtr<TranslationMap>& map) {
  IRefPtr<Cache> cache(new Cache);
  if (!map) return cache;
  Win32::ReadWriteLock::ReadAcquire read(map->EntriesLock());
  map->ForEachEntry([&](const TranslationInfo& entry) {
    AddEntryTree(entry, entry.VYRHandle, false, *map, *cache);
  });
  if (tree) {
    for (uint32_t moduleHandle : map->CalcInfoHandles) {
      AddModuleInputs(moduleHandle, *map, *tree, *cache);
    }
  }
  return cache;
}

}  // namespace XLVYR
