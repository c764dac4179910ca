/*
 * Serves two directory names from process-wide caches, each filled through a directory component
 * when first asked for. Both getters run Fetch with a lambda that picks the component call, and
 * turn a ComError into MissingConfigInfo. A failed fetch stores nothing, so the next call asks
 * again.
 */
#include "tools/directories.h"

#include <mutex>

#include "platform/codepage.h"
#include "platform/directory_service.h"

namespace {

// A directory fetched once; the cache is read and filled under its lock, so that several
// threads asking at once create the component once.
struct CachedDirectory {
  std::mutex lock;
  // Empty means not fetched yet, so an empty answer from the component is asked for again on the
  // next call.
  ZRString value;
};

std::shared_ptr<Platform::DirectoryService> CreateDirectoryService() {
  Platform::EnsureDefaultDirectoryService();
  auto service =
      Platform::CreateComponentAs<Platform::DirectoryService>(Platform::kDirectoryServiceProgId);
  // Thrown as a ComError so that a null component reaches callers as MissingConfigInfo too.
  if (!service) throw Platform::ComError(Platform::kHrPointer);
  return service;
}

template <class Ask>
ZRString Fetch(CachedDirectory& cache, Ask ask) {
  // Held across the component call: a second thread waits here, then finds the value filled.
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.value.IsEmpty()) {
    auto service = CreateDirectoryService();
    std::u16string directory;
    const Platform::HRESULT hr = ask(*service, directory);
    if (Platform::Failed(hr)) throw Platform::ComError(hr);
    // Paths are joined to it: cut at the NUL it would name another directory.
    if (directory.find(u'\0') != std::u16string::npos) {
      throw Platform::ComError(Platform::kHrInvalidArg,
                               u"The directory name holds a NUL character");
    }
    cache.value = ZRString(std::string_view(Platform::Utf16ToCp1252(directory)));
  }
  // The returned copy is made before the guard releases the lock, so Forget cannot change the
  // value midway.
  return cache.value;
}

CachedDirectory& BaseCache() {
  // Never deleted, so the cache stays usable while other statics are destroyed at exit.
  static CachedDirectory* cache = new CachedDirectory;
  return *cache;
}

CachedDirectory& StyleSheetCache() {
  static CachedDirectory* cache = new CachedDirectory;
  return *cache;
}

}  // namespace

ZRString VelmoraDirectories::GetBaseDirectory() {
  try {
    return Fetch(BaseCache(), [](Platform::DirectoryService& s, std::u16string& d) {
      return s.GetBaseDirectory(d);
    });
  } catch (const Platform::ComError& e) {
    throw MissingConfigInfo(ComErrorText(e));
  } catch (const MissingConfigInfo&) {
    // MissingConfigInfo is itself a ZRXmsg: without this handler the next one would wrap it and
    // repeat its prefix.
    throw;
  } catch (const ZRXmsg& e) {
    throw MissingConfigInfo(e.Message());
  }
}

ZRString VelmoraDirectories::GetStyleSheetDirectory() {
  try {
    return Fetch(StyleSheetCache(), [](Platform::DirectoryService& s, std::u16string& d) {
      return s.GetStyleSheetDirectory(0, d);
    });
  } catch (const Platform::ComError& e) {
    throw MissingConfigInfo(ComErrorText(e));
  }
}

void VelmoraDirectories::Forget() {
  for (CachedDirectory* cache : {&BaseCache(), &StyleSheetCache()}) {
    std::lock_guard<std::mutex> hold(cache->lock);
    cache->value = ZRString();
  }
}
