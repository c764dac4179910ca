// The emulated modules of one device, made for a new value cache.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/utils/refptr.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/device/cache.h"
#include "xlvyr/emulation/module_factory.h"
#include "xlvyr/emulation/module_list.h"

namespace XLVYR {

// Makes a module for every handle (the translation map's CalcInfo handles, in list order), adds
// them to a new list and sequences it against the tree. On success the cache keeps the list
// alive (Cache::ModuleList) and the list is answered, ready for CalculationEngine::
// RegisterDevice. Null without a cache or a tree. A handle that gives no module and a list that
// does not sequence raise ZRXmsg naming the module, its class and the reason; the configuration
// errors of the modules (ZRXmsg) pass to the caller; after any of them the cache holds entries of
// released modules and must be discarded with the set-up. Runs under the cache's lock, before the
// cache is published.
IRefPtr<QEPP_ModuleList> CreateDeviceModules(
    const std::vector<uint32_t>& moduleHandles, const IRefPtr<Cache>& cache,
    const IRefPtr<TranslationTree>& tree, const ModuleFactory& factory = ModuleFactory::Default());

}  // namespace XLVYR
