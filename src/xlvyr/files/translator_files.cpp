/*
 * Turns a device ID into a file name and a file name into a decision to read the file again.
 * DeviceFileTable fills a table of names with one database query and serves lookups from it,
 * taking its lock only to reload or when a device is missing. RefreshFileState then tries the name
 * in the first translator directory and, failing that, in the second, and compares what it finds
 * with the state left by the previous probe. Ages are unsigned 32-bit tick differences, which stay
 * right when the millisecond count wraps.
 */
#include "xlvyr/files/translator_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "nom/nom.h"
#include "platform/codepage.h"
#include "platform/directory_service.h"
#include "platform/regular_file.h"
#include "tools/format.h"
#include "tools/paths.h"
#include "tools/zrxmsg.h"
#include "xl/dll_main.h"

namespace {

// COALESCE turns a missing file name into empty text, which later means that the device has no
// such file. Only the column is upper-cased, so the parameter must already be in upper case to
// match.
constexpr const char* kDeviceFilesQuery =
    "SELECT Device.ID,COALESCE(TreeFile,''),COALESCE(MapFile,'') FROM Device "
    "JOIN DeviceType ON Device.DeviceTypeID=DeviceType.ID "
    "JOIN Translator ON Translator.ID=DeviceType.TranslatorID AND UPPER(Translator.DLL)=?";

class HostFileSystem : public TranslatorFileSystem {
 public:
  ZRString Directory(bool first) override {
    ZRString& cached = first ? mFirst : mSecond;
    // Held during the component call as well, so that threads arriving together wait for one
    // answer instead of each asking.
    std::lock_guard<std::mutex> hold(mLock);
    if (!cached.IsEmpty()) return cached;
    Platform::EnsureDefaultDirectoryService();
    std::u16string answer;
    {
      auto service = Platform::CreateComponentAs<Platform::DirectoryService>(
          Platform::kDirectoryServiceProgId);
      const Platform::HRESULT hr = service->GetTranslatorDirectory(first, answer);
      // A failure leaves the cached text empty, so the next call asks again.
      if (Platform::Failed(hr)) throw Platform::ComError(hr);
    }
    ZRString directory(Platform::Utf16ToCp1252(answer));
    if (directory.IsEmpty()) throw ZRXmsg("Invalid translator directory");
    const char last = directory[directory.Length() - 1];
    // One trailing separator is dropped: "/data/trees/" is kept as "/data/trees".
    if (last == '\\' || last == '/') directory = directory.SubString(0, directory.Length() - 1);
    cached = directory;
    return cached;
  }
  uint32_t RefreshPeriodMs() override { return NetworkObjectModel::Instance().RefreshPeriodMs(); }
  uint32_t NowTick() override {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the tick starts again at 0 after about 49.7 days. Only
    // differences between ticks mean anything.
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

 private:
  std::mutex mLock;
  ZRString mFirst;
  ZRString mSecond;
};

// File names come from the configuration database and are joined to a translator directory:
// only a bare name stays inside it.
void CheckBareFileName(const ZRString& name, int32_t deviceId) {
  // Two dots are refused anywhere, even in "a..b", and a zero byte would end the path early in the
  // system call. An empty name passes, since it stands for a device without a file.
  const std::string_view n = name.View();
  if (n.find('/') != std::string_view::npos || n.find("..") != std::string_view::npos ||
      n.find('\0') != std::string_view::npos) {
    throw ZRXmsg(ZRString("Invalid file name '") + name + "' for device with ID = " +
                 LongToString(deviceId) + ": a file name without a directory is expected");
  }
}

}  // namespace

TranslatorFileSystem& TranslatorFileSystem::Host() {
  // Never deleted, so it can still be used while other static objects are destroyed at exit.
  static TranslatorFileSystem* host = new HostFileSystem;
  return *host;
}

ZRString TranslatorFileState::FullPath(const ZRString& name) const {
  return JoinPath(directory, name);
}

ZRString TranslatorFileState::NotFoundText(const char* what, const ZRString& name) const {
  return ZRString("Cannot find ") + what + " '" + name +
         "' in the translator directories: " + absence;
}

// Both run under a cache's lock: a FIFO or a device under a configured name must not block
// them, and only a regular file is a file that can be read.
bool FileExists(const ZRString& directory, const ZRString& name, ZRString* reason) {
  // Joined to an empty name, the path would be that of the directory itself.
  if (name.IsEmpty()) {
    if (reason) *reason = "no file name";
    return false;
  }
  std::string why;
  // Opening the file, not just looking it up, also shows that this process may read it.
  const int fd = Platform::OpenRegularFile(JoinPath(directory, name).Str(), O_RDONLY, why);
  if (fd < 0) {
    if (reason) *reason = ZRString(why);
    return false;
  }
  ::close(fd);
  return true;
}

bool GetFileWriteTime(const ZRString& path, int64_t& time) {
  std::string reason;
  const int fd = Platform::OpenRegularFile(path.Str(), O_RDONLY, reason);
  if (fd < 0) return false;
  struct stat st {};
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. When fstat fails the
  // time is 0 and the result is still true, because the file did open.
  time = ::fstat(fd, &st) == 0
             ? int64_t{st.st_mtim.tv_sec} * 1000000000 + int64_t{st.st_mtim.tv_nsec}
             : 0;
  ::close(fd);
  return true;
}

bool CheckFileChanged(const ZRString& directory, const ZRString& name, TranslatorFileState& state) {
  int64_t time = 0;
  // A file that cannot be opened at this point leaves the state as it was and counts as unchanged.
  if (!GetFileWriteTime(JoinPath(directory, name), time)) return false;
  // Times are compared for equality, not for age, so putting an older copy back also counts as a
  // change.
  if (directory == state.directory && time == state.writeTime) return false;
  state.directory = directory;
  state.writeTime = time;
  return true;
}

bool RefreshFileState(TranslatorFileState& state, const ZRString& name, bool force,
                      TranslatorFileSystem& files) {
  const uint32_t now = files.NowTick();
  // A missing file is looked for on every call unless force is set. The unsigned difference
  // survives a wrap: with a last check at 4294966296 and now at 2000 it is 3000, still within a
  // period of 5000.
  if (state.probed && (!state.directory.IsEmpty() || force) &&
      now - state.lastCheckTick <= files.RefreshPeriodMs()) {
    return false;
  }
  // Noted before the directories are asked for, so a probe that ends in an exception counts as a
  // check too.
  state.lastCheckTick = now;
  state.probed = true;
  ZRString absence;
  for (const bool first : {true, false}) {
    const ZRString directory = files.Directory(first);
    ZRString reason;
    // The first directory wins. A file that turns up there while the second directory's copy was
    // in use is reported as changed, because the directory differs.
    if (FileExists(directory, name, &reason)) return CheckFileChanged(directory, name, state);
    if (!absence.IsEmpty()) absence += "; ";
    absence += ZRString("'") + JoinPath(directory, name) + "': " + reason;
  }
  // Must be read before Reset clears the directory. The disappearance is reported once; at the
  // next probe the directory is already empty and the answer is false.
  const bool disappeared = !state.directory.IsEmpty();
  state.Reset();
  state.absence = absence;
  return disappeared;
}

bool DeviceFileTable::Due(uint32_t since) const {
  return mFiles.NowTick() - since > mFiles.RefreshPeriodMs();
}

void DeviceFileTable::Load(bool force) {
  std::lock_guard<std::mutex> hold(mLock);
  LoadHeld(force);
}

void DeviceFileTable::LoadHeld(bool force) {
  // Tested again under the lock: a thread that waited for another's reload finds the table fresh
  // and leaves.
  if (mTable.Get() && !force && !Due(mLoadTick.load(std::memory_order_relaxed))) return;
  Platform::Recordset rows;
  try {
    rows = mQuery(kDeviceFilesQuery,
                  {Platform::Variant::Text(Platform::Cp1252ToUtf8(XL::GetOwnDllName().View()))});
  } catch (const ZRXmsg&) {
    // An outage keeps the names known so far, tried again after a refresh period; without any
    // names the request fails.
    if (!mTable.Get()) throw;
    mLoadTick.store(mFiles.NowTick(), std::memory_order_relaxed);
    return;
  }
  // Built aside, so requests go on reading the published table while the rows come in.
  Table table(11, true);
  for (rows.MoveFirst(); !rows.IsEOF(); rows.MoveNext()) {
    const auto id = static_cast<uint32_t>(rows.Field(0).ToInt32());
    DeviceFiles files{ZRString(Platform::Utf8ToCp1252(rows.Field(1).ToText())),
                      ZRString(Platform::Utf8ToCp1252(rows.Field(2).ToText()))};
    // If the query gives a device twice, the last row wins.
    if (DeviceFiles* have = table.Find(id)) {
      *have = files;
    } else {
      table.Insert(id, files);
    }
  }
  // Swapped in only now, after the query succeeded; no rows leave no table.
  if (table.Count() == 0) {
    mTable.Clear();
  } else {
    Publish(std::move(table));
  }
  mLoadTick.store(mFiles.NowTick(), std::memory_order_relaxed);
}

void DeviceFileTable::Publish(Table rows) {
  if (const Table* current = mTable.Get(); current && current->Count() == rows.Count()) {
    bool same = true;
    rows.ForEach([&](uint32_t id, const DeviceFiles& files) {
      // With equal counts and IDs that occur once per table, finding each new row in the current
      // table with the same names proves the two equal.
      const DeviceFiles* have = current->Find(id);
      same = same && have && have->TreeFile == files.TreeFile && have->MapFile == files.MapFile;
    });
    if (same) return;
  }
  mTable.Publish(std::move(rows));
}

ZRString DeviceFileTable::GetDeviceFileName(int32_t deviceId, bool tree) {
  const auto key = static_cast<uint32_t>(deviceId);
  if (!mTable.Get() || Due(mLoadTick.load(std::memory_order_relaxed))) Load(false);
  const Table* table = mTable.Get();
  const DeviceFiles* files = table ? table->Find(key) : nullptr;
  if (!files) {
    std::lock_guard<std::mutex> hold(mLock);
    // The first miss has no tick yet and reloads at once. The tick is stored before the query, so
    // a failed reload also starts the one-second wait.
    if (!mMissReloadTick || mFiles.NowTick() - *mMissReloadTick >= kMissReloadMs) {
      mMissReloadTick = mFiles.NowTick();
      LoadHeld(true);
    }
    // Read again even when this thread did not reload, since another may have done so while it
    // waited for the lock.
    table = mTable.Get();
    files = table ? table->Find(key) : nullptr;
  }
  if (!files) return ZRString();
  const ZRString& name = tree ? files->TreeFile : files->MapFile;
  // Checked at lookup and not while loading, so a bad name fails only requests for its own device.
  CheckBareFileName(name, deviceId);
  return name;
}

ZRString DeviceFileTable::GetExtensionFileName(int32_t deviceId, bool tree) {
  // The name has been checked by now, and the prefix brings in no separator.
  const ZRString name = GetDeviceFileName(deviceId, tree);
  return name.IsEmpty() ? name : ZRString(kExtensionPrefix) + name;
}

DeviceFileTable& DeviceFileTable::Instance() {
  static DeviceFileTable* table = new DeviceFileTable(
      [](const ZRString& sql, const std::vector<Platform::Variant>& params) {
        return NetworkObjectModel::Instance().ExecuteQuery(sql, params);
      },
      TranslatorFileSystem::Host());
  return *table;
}
