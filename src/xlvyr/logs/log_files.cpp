/*
 * Builds the names and directories of log files, loads a log's tree from its XML file, and deals
 * with files that cannot be used: bad ones are kept under a second name, leftover temporary ones
 * are deleted. Most failures come back as false, a null pointer or a system log entry, so that a
 * damaged file need not stop its caller; an invalid translator name raises an error.
 */
#include "xlvyr/logs/log_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "tools/directories.h"
#include "tools/paths.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/domhelpers.h"
#include "vyr/tree/treefile.h"

namespace XLVYR {

ZRString FormatRecorderId(const ZRString& translatorName, int32_t deviceId, uint32_t handle) {
  char tail[40];
  // Translator abc, device 7 and handle 30 give abc.7.0x0000001e. The longest tail, with an
  // 11-character device number, takes 24 of the 40 bytes.
  std::snprintf(tail, sizeof tail, ".%d.0x%08x", deviceId, handle);
  return translatorName + tail;
}

ZRString GetLogDirectory() {
  // The lock and the text are never destroyed, so calls during process exit still work. The path
  // is worked out once, but the directory is ensured on every call, outside the lock.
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
  // A slash would lead into another directory, and a null character would cut the path short where
  // it is used as a C string.
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    throw ZRXmsg("Invalid translator name for a log directory: " + translatorName);
  char tail[24];
  std::snprintf(tail, sizeof tail, ".%d/", deviceId);
  return JoinPath(logDirectory, translatorName + tail);
}

bool EnsureDirectory(const ZRString& directory) {
  std::string reason;
  // Trailing slashes are dropped, but a lone slash stays: a/b// becomes a/b, and / remains the
  // root.
  std::string path = directory.Str();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return Platform::MakeDirectories(path, reason);
}

LogFileState StateOfLogFile(const ZRString& fileName) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as NotRegular even when it points to a
  // regular file.
  if (::lstat(fileName.Data(), &st) != 0)
    return errno == ENOENT ? LogFileState::Missing : LogFileState::Unknown;
  return S_ISREG(st.st_mode) ? LogFileState::Regular : LogFileState::NotRegular;
}

namespace {

// Renames from to to, replacing what stands there also when it is of another kind (a file
// where a directory goes, or an empty directory); false when from stays.
bool MoveReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // With no source there is nothing to move, which is normal while fewer than three bad files have
  // been kept; the target must not be removed then.
  if (errno == ENOENT) return false;
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0) return false;
  // rmdir refuses a directory with entries, so its content is never deleted; the move fails
  // instead and the source stays.
  if (S_ISDIR(st.st_mode) ? ::rmdir(to.c_str()) != 0 : ::unlink(to.c_str()) != 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void KeepAsideBadFile(const ZRString& fileName) {
  const std::string name = fileName.Str();
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return;
  const std::string bad = name + ".bad";
  // The oldest moves first, so that each name is free before the next file takes it. Three bad
  // files are kept; a fourth pushes out the one in .2.
  MoveReplacing(bad + ".1", bad + ".2");
  MoveReplacing(bad, bad + ".1");
  // A second name: the file stays where it is until its replacement is complete. A link gets
  // the second name itself, so that nothing is written through it.
  const bool kept =
      S_ISDIR(st.st_mode) ? MoveReplacing(name, bad) : ::link(name.c_str(), bad.c_str()) == 0;
  if (!kept) {
    ReportLogFileProblem("Could not keep the unreadable log file " + fileName + " aside");
    return;
  }
  // Makes the new directory entry durable before the caller goes on to replace the original file.
  Platform::SyncParentDirectory(name);
  ReportLogFileProblem("The log file " + fileName + " could not be restored; kept as " +
                       ZRString(std::string_view(bad)));
}

bool KeepAsideIfNotRegular(const ZRString& fileName) {
  // A file whose state is Unknown is left alone, like a missing or regular one.
  if (StateOfLogFile(fileName) != LogFileState::NotRegular) return false;
  KeepAsideBadFile(fileName);
  return true;
}

void RemoveStaleTemporaryFile(const ZRString& fileName) {
  ::unlink(Platform::TemporaryFileName(fileName.Str()).c_str());
}

void RemoveStaleTemporaryFiles(const ZRString& directory, const ZRString& prefix) {
  DIR* d = ::opendir(directory.Data());
  if (!d) return;
  const std::string suffix = Platform::TemporaryFileName(std::string());
  const std::string_view start = prefix.View();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The length test keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping: a prefix of 4 and a suffix of 4 characters need a name of at least 8.
    if (name.size() >= start.size() + suffix.size() && name.substr(0, start.size()) == start &&
        name.substr(name.size() - suffix.size()) == suffix)
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

std::unique_ptr<ObjList> LoadLogTreeFile(const ZRString& fileName, bool& missing) {
  std::string reason;
  const auto bytes = Platform::ReadBoundedFile(fileName.Str(), 1, Platform::kMaxConfiguredFileBytes,
                                               reason, &missing);
  // Null stands for every failure; missing, filled in by the read, lets the caller tell an absent
  // file from an unusable one.
  if (!bytes) return nullptr;
  ZRLDOMHelpers::Document doc = ZRLDOMHelpers::CreateDocument();
  if (!doc || !doc->LoadXml(*bytes)) return nullptr;
  const ZRLDOMHelpers::Node element =
      ZRLDOMHelpers::SelectSingleNode(doc->DocumentNode(), ".//XMLVYRTree");
  if (!element) return nullptr;
  return LoadTreeFromXmlNode(element);
}

void ReportLogFileProblem(const ZRString& text) {
  // The text goes in as an argument of %s, so a percent sign in a file name is not taken as a
  // format.
  WriteSystemLog(SLMessage::Logged("%s", text.Data()), 150, "LogBuffer", 100, "Unknown", "");
}

}  // namespace XLVYR
