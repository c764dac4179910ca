// Device translation maps from their map files: each merged with its optional custom map ("ext_"
// and the map file's name), kept per file name so that every device of a type shares one map,
// and read again only when one of the two files changes.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "xlvyr/files/translator_files.h"
#include "xlvyr/map/translation_map.h"

class MapCache {
 public:
  MapCache(DeviceFileTable& names, TranslatorFileSystem& files) : mNames(names), mFiles(files) {}

  IRefPtr<TranslationMap> GetTranslationMap(int32_t deviceId);

  static MapCache& Instance();

 private:
  struct Entry {
    TranslatorFileState state;
    IRefPtr<TranslationMap> map;
  };

  DeviceFileTable& mNames;
  TranslatorFileSystem& mFiles;
  std::mutex mLock;  // maps are loaded one at a time
  std::unordered_map<ZRString, Entry, ZRStringHash> mEntries;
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
