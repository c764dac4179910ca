/*
 * Builds the modules in handle order under the cache's lock, sequences the list and gives the
 * cache a reference to it, throwing the reason at the first module or sequencing that fails.
 */
#include "xlvyr/emulation/device_modules.h"

#include <mutex>

#include "tools/zrxmsg.h"

namespace XLVYR {

IRefPtr<QEPP_ModuleList> CreateDeviceModules(const std::vector<uint32_t>& moduleHandles,
                                             const IRefPtr<Cache>& cache,
                                             const IRefPtr<TranslationTree>& tree,
                                             const ModuleFactory& factory) {
  if (!cache || !tree) return {};
  std::lock_guard<CountingRecursiveLock> guard(cache->Lock);
  IRefPtr<QEPP_ModuleList> list(new QEPP_ModuleList());
  ZRString why;
  for (uint32_t handle : moduleHandles) {
    IRefPtr<QEPP_ModuleBase> module = QEPP_ModuleBase::Create(handle, cache, tree, factory, &why);
    if (!module) throw ZRXmsg(why);
    list->AddModule(module);
  }
  if (!list->Sequence(tree, &why)) throw ZRXmsg(why);
  // Done last, so a set-up that threw leaves no list in the cache.
  cache->ModuleList = IRefPtr<RefBase>(list.Get());
  return list;
}

}  // namespace XLVYR
