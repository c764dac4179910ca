#include "xlvyr/logs/log_files.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"
#include "tools/directories.h"
#include "tools/paths.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"

namespace XLVYR {

ZRString FormatRecorderId(const ZRString& translatorName, int32_t deviceId, uint32_t handle) {
  char tail[40];
  std::snprintf(tail, sizeof tail, ".%d.0x%08x", deviceId, handle);
  return translatorName + tail;
}

ZRString GetLogDirectory() {
  static std::mutex* const lock = new std::mutex;
  static ZRString* const directory = new ZRString;
  ZRString copy;
  {
    std::lock_guard<std::mutex> hold(*lock);
    if (directory->IsEmpty())
      *directory = JoinPath(VelmoraDirectories::GetBaseDirectory(), "translators/logs/");
    copy = *directory;
  }
  EnsureDirectory(copy);
  return copy;
}

ZRString DeviceLogDirectory(const ZRString& logDirectory, const ZRString& translatorName,
                            int32_t deviceId) {
  const std::string_view name = translatorName.View();
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    throw ZRXmsg("Invalid translator name for a log directory: " + translatorName);
  char tail[24];
  std::snprintf(tail, sizeof tail, ".%d/", deviceId);
  return JoinPath(logDirectory, translatorName + tail);
}

bool EnsureDirectory(const ZRString& directory) {
  std::string reason;
  std::string path = directory.Str();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return Platform::MakeDirectories(path, reason);
}

void KeepAsideBadFile(const ZRString& fileName) {
  const std::string name = fileName.Str();
  if (::access(name.c_str(), F_OK) != 0) return;
  const std::string bad = name + ".bad";
  std::rename((bad + ".1").c_str(), (bad + ".2").c_str());
  std::rename(bad.c_str(), (bad + ".1").c_str());
  // A second name: the file stays where it is until its replacement is complete.
  if (::link(name.c_str(), bad.c_str()) != 0) {
    ReportLogFileProblem("Could not keep the unreadable log file " + fileName + " aside");
    return;
  }
  Platform::SyncParentDirectory(name);
  ReportLogFileProblem("The log file " + fileName + " could not be restored; kept as " +
                       ZRString(std::string_view(bad)));
}

void ReportLogFileProblem(const ZRString& text) {
  WriteSystemLog(SLMessage::Logged("%s", text.Data()), 150, "LogBuffer", 100, "Unknown", "");
}

}  // namespace XLVYR
