// Device translation maps from their map files: each merged with its optional custom map ("ext_"
// and the map file's name), kept in a file cache.
#pragma once

#include <cstdint>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xlvyr/files/file_cache.h"
#include "xlvyr/files/translator_files.h"
#include "xlvyr/map/translation_map.h"

// A map file: combined with its custom map.
struct MapFileKind {
  using Value = TranslationMap;
  static constexpr bool kTree = false;
  static constexpr const char* kWhat = "translator map file";
  static constexpr const char* kFileOf = "map";
  static IRefPtr<TranslationMap> Load(const ZRString& path, const ZRString& customPath);
  static ZRString NotLoaded(const ZRString& name);
};

class MapCache : public FileCache<MapFileKind> {
 public:
  using FileCache::FileCache;

  IRefPtr<TranslationMap> GetTranslationMap(int32_t deviceId) { return Get(deviceId); }

  static MapCache& Instance();
};

// The device's map from the module's cache.
IRefPtr<TranslationMap> GetTranslationMap(int32_t deviceId);

// Reads one map file. The parse runs on the calling thread, which needs no apartment here, so
// that no wait under the cache lock is without bound; failures keep the loader's texts.
IRefPtr<TranslationMap> LoadMapFile(const ZRString& path);

namespace FileManager {
// Merges the custom map into the base map under the base map's write lock.
void CombineModbusMaps(const IRefPtr<TranslationMap>& base, const IRefPtr<TranslationMap>& custom,
                       const ZRString& customPath);
}  // namespace FileManager
