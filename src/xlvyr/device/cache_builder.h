// Builds a device's value cache from its translation map and the inputs of its emulated
// modules: the registers that map entries refer to (scaling constants, configuration values and
// labels), setup registers, entries with a CacheSpec and mapped module inputs.
#pragma once

#include <cstdint>

#include "tools/utils/refptr.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/device/cache.h"
#include "xlvyr/map/translation_info.h"
#include "xlvyr/map/translation_map.h"

namespace XLVYR {

// A new cache for the map and tree, built under the map's read lock. The caller fills in its
// Tree, TranslatorName and DeviceId and publishes it in the device record.
IRefPtr<Cache> CreateCache(const IRefPtr<TranslationTree>& tree,
                           const IRefPtr<TranslationMap>& map);

// The steps of the build; the caller holds the map's read lock.

// The registers the entry refers to (flags 0x10), the entry itself as a setup register (0x11)
// and, when it has a CacheSpec, the entry itself (0).
void AddEntryHandles(const TranslationInfo& entry, const TranslationMap& map, Cache& cache);
// Caches a mapped handle with CacheFlagAuto, its CacheSpec flags and the low-speed period; a
// newly created entry first adds the registers it refers to, then enters Order, so a register
// always stands in Order before the entries that refer to it. A handle outside the map is
// skipped.
void AddMapHandle(uint32_t handle, uint32_t flags, const TranslationMap& map, Cache& cache);
// AddModuleInput for every input of the module object; a handle that is not a module in the
// tree is skipped.
void AddModuleInputs(uint32_t moduleHandle, const TranslationMap& map, const TreeReader& tree,
                     Cache& cache);
// A mapped input is cached with 0x62 and the high-speed period; an unmapped one only gains
// CacheFlagModule when some other rule created its entry.
void AddModuleInput(uint32_t handle, Cache& cache, const TranslationMap& map);

// The flags a CacheSpec text adds: per token, up to the first empty one, "D" gives
// CacheFlagAnswerFromCache and, except on a setup register, CacheFlagNoPeriodRefresh; otherwise
// "C" gives CacheFlagAnswerFromCache.
uint32_t CacheSpecFlags(const ZRString& cacheSpec, bool setupRegister);

}  // namespace XLVYR
