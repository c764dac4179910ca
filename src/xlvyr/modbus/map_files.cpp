/*
 * Finds, loads and caches the translation map of a device. The device ID is resolved to a main and
 * an extension file name, the state of both files is refreshed, and a change in either one
 * rebuilds the main entry's map with the extension merged in. Callers share the cached map until
 * the next change, and one mutex covers both the refresh and the load.
 */
#include "xlvyr/modbus/map_files.h"

#include "tools/format.h"
#include "tools/zrxmsg.h"
#include "xl/dll_main.h"
#include "xlvyr/modbus/map_file.h"

// Callers need to handle just ZRXmsg: any other exception is replaced by one.
IRefPtr<TranslationMap> LoadMapFile(const ZRString& path) {
  try {
    return LoadTranslationMap(path);
  } catch (const ZRXmsg&) {
    throw;
  } catch (...) {
    throw ZRXmsg("Unknown exception");
  }
}

// The merge goes through a writer on base, and GetTranslationMap goes on using base as the
// combined map.
void FileManager::CombineModbusMaps(const IRefPtr<TranslationMap>& base,
                                    const IRefPtr<TranslationMap>& custom,
                                    const ZRString& customPath) {
  if (!base || !custom) throw ZRXmsg("Bad arguments to FileManager::CombineModbusMaps");
  TranslationMapWriter writer(base);
  writer.Map().Merge(*custom, customPath);
}

IRefPtr<TranslationMap> MapCache::GetTranslationMap(int32_t deviceId) {
  const ZRString name = mNames.GetDeviceFileName(deviceId, false);
  if (name.IsEmpty()) {
    throw ZRXmsg(ZRString("Could not find map filename for device with ID = ") +
                 LongToString(deviceId) +
                 ". The device might have been removed from the network configuration.");
  }
  const ZRString customName = mNames.GetExtensionFileName(deviceId, false);
  std::lock_guard<std::mutex> hold(mLock);
  Entry& entry = mEntries[name];
  Entry& customEntry = mEntries[customName];
  // Both refreshes run before the test; joined by || in one expression, a changed main file would
  // leave the extension's state stale.
  const bool changed = RefreshFileState(entry.state, name, false, mFiles);
  const bool customChanged = RefreshFileState(customEntry.state, customName, true, mFiles);
  if (changed || customChanged) {
    // Cleared before loading, so a load or merge that throws leaves no outdated map behind. The
    // new map is stored after every step has succeeded.
    entry.map = nullptr;
    if (!entry.state.directory.IsEmpty()) {
      IRefPtr<TranslationMap> map = LoadMapFile(entry.state.FullPath(name));
      if (!customEntry.state.directory.IsEmpty()) {
        const ZRString customPath = customEntry.state.FullPath(customName);
        FileManager::CombineModbusMaps(map, LoadMapFile(customPath), customPath);
      }
      map->SetTraceName(XL::GetOwnDllName());
      entry.map = map;
    }
  }
  if (entry.map) return entry.map;
  // Found in neither directory: no load ever failed, so say what stands at the name instead.
  if (entry.state.directory.IsEmpty())
    throw ZRXmsg(entry.state.NotFoundText("translator map file", name));
  throw ZRXmsg(ZRString("Translator map file '") + name +
               "' not loaded due to previous error. Will retry.");
}

MapCache& MapCache::Instance() {
  // Created on first use and never deleted, so it stays usable during static destruction.
  static MapCache* cache = new MapCache(DeviceFileTable::Instance(), TranslatorFileSystem::Host());
  return *cache;
}

IRefPtr<TranslationMap> GetTranslationMap(int32_t deviceId) {
  return MapCache::Instance().GetTranslationMap(deviceId);
}
