// What is read from a device type's file and its optional extension ("ext_" and the file's name),
// kept per file name so that every device of the type shares it, and read again only when one of
// the two files changes. Each file name has its own entry and lock: a request waits only while
// its own file is looked at or loaded, never for another file's load.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "tools/format.h"
#include "tools/read_mostly.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"
#include "xlvyr/files/translator_files.h"

// Kind says what a file holds:
//   using Value = ...;                      the kept value, reference-counted
//   static constexpr bool kTree;            which of the device's two file names
//   static constexpr const char* kFileOf;   "tree" or "map": the file a device without one lacks
//   static IRefPtr<Value> Load(const ZRString& path, const ZRString& extPath);  extPath empty: none
//   static constexpr const char* kWhat;     the file's kind in the text of a file not found
//   static ZRString NotLoaded(const ZRString& name);   the text after a load that failed
template <class Kind>
class FileCache {
 public:
  using Value = typename Kind::Value;
  using Loader = std::function<IRefPtr<Value>(const ZRString& path, const ZRString& extPath)>;

  // load: the kind's own unless given (a test holds a load open through it).
  FileCache(DeviceFileTable& names, TranslatorFileSystem& files, Loader load = nullptr)
      : mNames(names), mFiles(files), mLoad(load ? std::move(load) : Loader(&Kind::Load)) {}
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  IRefPtr<Value> Get(int32_t deviceId) {
    const ZRString name = mNames.GetDeviceFileName(deviceId, Kind::kTree);
    if (name.IsEmpty()) {
      throw ZRXmsg(ZRString("Could not find ") + Kind::kFileOf +
                   " filename for device with ID = " + LongToString(deviceId) +
                   ". The device might have been removed from the network configuration.");
    }
    const ZRString extName = mNames.GetExtensionFileName(deviceId, Kind::kTree);
    Entry& entry = EntryOf(name);
    std::lock_guard<std::mutex> hold(entry.lock);
    const bool changed = RefreshFileState(entry.state, name, false, mFiles);
    const bool extChanged = RefreshFileState(entry.extState, extName, true, mFiles);
    if (changed || extChanged) {
      entry.value = nullptr;
      // A file found in neither directory is not looked for anywhere else.
      if (!entry.state.directory.IsEmpty()) {
        entry.value = mLoad(entry.state.FullPath(name), entry.extState.directory.IsEmpty()
                                                            ? ZRString()
                                                            : entry.extState.FullPath(extName));
      }
    }
    if (entry.value) return entry.value;
    // Found in neither directory: no load ever failed, so say what stands at the name instead.
    if (entry.state.directory.IsEmpty()) throw ZRXmsg(entry.state.NotFoundText(Kind::kWhat, name));
    throw ZRXmsg(Kind::NotLoaded(name));
  }

 private:
  struct Entry {
    std::mutex lock;  // held while this file is looked at and loaded
    TranslatorFileState state;
    TranslatorFileState extState;
    IRefPtr<Value> value;
  };
  using Index = std::unordered_map<ZRString, Entry*, ZRStringHash>;

  // Entries live as long as the cache; the index of them is read without a lock and replaced
  // only when a file name is seen for the first time.
  Entry& EntryOf(const ZRString& name) {
    if (const Index* index = mIndex.Get()) {
      const auto found = index->find(name);
      if (found != index->end()) return *found->second;
    }
    std::lock_guard<std::mutex> hold(mIndexWriter);
    const Index* index = mIndex.Get();
    if (index) {
      const auto found = index->find(name);
      if (found != index->end()) return *found->second;
    }
    mEntries.push_back(std::make_unique<Entry>());
    Index grown = index ? *index : Index();
    grown.emplace(name, mEntries.back().get());
    mIndex.Publish(std::move(grown));
    return *mEntries.back();
  }

  DeviceFileTable& mNames;
  TranslatorFileSystem& mFiles;
  Loader mLoad;
  ReadMostly<Index> mIndex;
  std::mutex mIndexWriter;
  std::vector<std::unique_ptr<Entry>> mEntries;
};
