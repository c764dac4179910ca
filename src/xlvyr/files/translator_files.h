// Where a device's tree and map files lie: the file names that the configuration database gives
// per device type, the host's two translator directories, and the record of where and when each
// file was last seen, which decides whether it must be read again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/recordset.h"
#include "platform/variant.h"
#include "tools/read_mostly.h"
#include "tools/uint32dictionary.h"
#include "tools/zrstring.h"

// Prefixed to a file name to name its extension (an extension tree, a custom map).
inline constexpr const char* kExtensionPrefix = "ext_";

// Where files are looked for and how often: the host's directories, the configuration's refresh
// period and the tick count.
class TranslatorFileSystem {
 public:
  virtual ~TranslatorFileSystem() = default;
  // Without a trailing '/' or '\'.
  virtual ZRString Directory(bool first) = 0;
  virtual uint32_t RefreshPeriodMs() = 0;
  virtual uint32_t NowTick() = 0;

  // The host's: directories asked of its directory component once each ("Invalid translator
  // directory" for an empty answer, which is asked again next time), the network object
  // model's refresh period and the millisecond tick.
  static TranslatorFileSystem& Host();
};

// One file name's state, changed under the lock of the cache that holds it.
struct TranslatorFileState {
  bool probed = false;
  uint32_t lastCheckTick = 0;
  int64_t writeTime = 0;  // nanoseconds since 1970 of the last write seen; 0: none
  ZRString directory;     // where it was last found; empty: not found
  // While not found: each path looked at and what is wrong there ("'<path>': <reason>; ...").
  ZRString absence;

  void Reset() {
    directory = ZRString();
    writeTime = 0;
  }
  ZRString FullPath(const ZRString& name) const;
  // "Cannot find <what> '<name>' in the translator directories: " and the absence.
  ZRString NotFoundText(const char* what, const ZRString& name) const;
};

// False, with what is wrong in reason when given, unless a regular file can be opened there.
bool FileExists(const ZRString& directory, const ZRString& name, ZRString* reason = nullptr);
// False when the file cannot be opened for reading or is not a regular file; time 0 when its
// times cannot be read.
bool GetFileWriteTime(const ZRString& path, int64_t& time);
// True, recording both, when the file lies in another directory or has another write time.
bool CheckFileChanged(const ZRString& directory, const ZRString& name, TranslatorFileState& state);
// True when the file must be read again: it changed, moved or disappeared. A file that was found
// (or, with force, any file) is looked at no more often than once per refresh period.
bool RefreshFileState(TranslatorFileState& state, const ZRString& name, bool force,
                      TranslatorFileSystem& files);

// The tree and map file names of every device of this module's translator.
class DeviceFileTable {
 public:
  struct DeviceFiles {
    ZRString TreeFile;
    ZRString MapFile;
  };
  using Query = std::function<Platform::Recordset(const ZRString& sql,
                                                  const std::vector<Platform::Variant>& params)>;

  DeviceFileTable(Query query, TranslatorFileSystem& files)
      : mQuery(std::move(query)), mFiles(files) {}

  // Reloads when forced or when the refresh period has passed; the table is replaced only by a
  // query that succeeded, so a database outage keeps the names known so far (a failed query
  // raises only while there are none).
  void Load(bool force);
  // Empty when the device has none. A device missing from the table reloads it, but no more
  // than once a second, whatever the refresh period (a device added later is found soon even
  // when the table is never refreshed). A name that is not a bare file name raises ZRXmsg.
  ZRString GetDeviceFileName(int32_t deviceId, bool tree);
  // "ext_" and the device's file name; empty when that is empty.
  ZRString GetExtensionFileName(int32_t deviceId, bool tree);

  // The module's: names from the configuration database for the module's own file name.
  static DeviceFileTable& Instance();

  // The shortest time between two reloads for a missing device.
  static constexpr uint32_t kMissReloadMs = 1000;

 private:
  bool Due(uint32_t since) const;

  using Table = Uint32Dictionary<DeviceFiles>;
  void LoadHeld(bool force);
  // Publishes rows unless the table holds the same already, so that snapshots are kept only
  // for changes.
  void Publish(Table rows);

  Query mQuery;
  TranslatorFileSystem& mFiles;
  std::mutex mLock;          // one reload at a time
  ReadMostly<Table> mTable;  // read by every request without a lock; null: no names
  std::atomic<uint32_t> mLoadTick{0};
  std::optional<uint32_t> mMissReloadTick;  // under mLock
};
