/*
 * Loads a device type's map for the file cache: the base file is read, an optional custom file is
 * merged into it, and the result gets its trace name. A failure in either file leaves by
 * exception, so a partly merged map never reaches the cache. GetTranslationMap is the way in and
 * uses the module's single cache.
 */
#include "xlvyr/files/map_files.h"

#include "tools/zrxmsg.h"
#include "xl/dll_main.h"
#include "xlvyr/files/map_file.h"

IRefPtr<TranslationMap> LoadMapFile(const ZRString& path) {
  try {
    return LoadTranslationMap(path);
  } catch (const ZRXmsg&) {
    throw;
  } catch (...) {
    throw ZRXmsg("Unknown exception");
  }
}

void FileManager::CombineModbusMaps(const IRefPtr<TranslationMap>& base,
                                    const IRefPtr<TranslationMap>& custom,
                                    const ZRString& customPath) {
  if (!base || !custom) throw ZRXmsg("Bad arguments to FileManager::CombineModbusMaps");
  TranslationMapWriter writer(base);
  writer.Map().Merge(*custom, customPath);
}

IRefPtr<TranslationMap> MapFileKind::Load(const ZRString& path, const ZRString& customPath) {
  IRefPtr<TranslationMap> map = LoadMapFile(path);
  if (!customPath.IsEmpty())
    FileManager::CombineModbusMaps(map, LoadMapFile(customPath), customPath);
  map->SetTraceName(XL::GetOwnDllName());
  return map;
}

ZRString MapFileKind::NotLoaded(const ZRString& name) {
  return ZRString("Translator map file '") + name +
         "' not loaded due to previous error. Will retry.";
}

MapCache& MapCache::Instance() {
  // Allocated once and never deleted, so no destructor takes the cache away while the process
  // shuts down.
  static MapCache* cache = new MapCache(DeviceFileTable::Instance(), TranslatorFileSystem::Host());
  return *cache;
}

IRefPtr<TranslationMap> GetTranslationMap(int32_t deviceId) {
  return MapCache::Instance().GetTranslationMap(deviceId);
}
