#include "xlvyr/emulation/device_modules.h"

#include <mutex>

namespace XLVYR {

IRefPtr<QEPP_ModuleList> CreateDeviceModules(const std::vector<uint32_t>& moduleHandles,
                                             const IRefPtr<Cache>& cache,
                                             const IRefPtr<TranslationTree>& tree,
                                             const ModuleFactory& factory) {
  if (!cache || !tree) return {};
  std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
  IRefPtr<QEPP_ModuleList> list(new QEPP_ModuleList());
  for (uint32_t handle : moduleHandles) {
    IRefPtr<QEPP_ModuleBase> module = QEPP_ModuleBase::Create(handle, cache, tree, factory);
    if (!module) return {};
    list->AddModule(module);
  }
  if (!list->Sequence(tree)) return {};
  cache->ModuleList = IRefPtr<RefBase>(list.Get());
  return list;
}

}  // namespace XLVYR
