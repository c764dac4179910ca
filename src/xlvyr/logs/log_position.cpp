/*
 * Keeps a table of next record numbers in memory and stores it in a checksummed file. Construction
 * fills the table from that file, or from its backup when the first read fails; later changes come
 * through SetPosition or a reference from Slot. WritePositionFile copies the table under mLock,
 * then sorts, encodes and writes the copy with only mFileLock held. mFileRefused carries the
 * outcome of the load to the first successful write. WriteEntries and ProcessBody describe the
 * same byte layout, so a change to one needs the other.
 */
#include "xlvyr/logs/log_position.h"

#include <algorithm>
#include <cstring>

#include "platform/atomic_file.h"
#include "tools/byteorder.h"
#include "tools/paths.h"

namespace XLVYR {

namespace {
constexpr const char* kFileName = "log_position.dat";
}

LogPosition::LogPosition(const ZRString& directory)
    : mDirectory(directory),
      mFileName(JoinPath(directory, kFileName)),
      mTrace(std::make_unique<Diagnostic::Trace>("LOGPOS", ":")) {
  mPositions.reserve(11);
  // The result is ignored: when neither file can be read, the table starts empty and GetPosition
  // gives 0 for every key.
  LoadPositionFile();
}

void LogPosition::SetPosition(LogKey key, uint32_t nextRecordNumber) {
  std::lock_guard<Platform::CriticalSection> hold(mLock);
  mPositions[key].store(nextRecordNumber, std::memory_order_release);
}

// Only the lookup needs the lock. A rehash leaves references to map elements valid, and nothing
// here erases an entry; an erase added later would leave callers with a dangling reference.
std::atomic<uint32_t>& LogPosition::Slot(LogKey key) {
  std::lock_guard<Platform::CriticalSection> hold(mLock);
  return mPositions[key];
}

// Searches with find, since operator[] would add an entry for each key merely asked about, and
// that entry would reach the file.
uint32_t LogPosition::GetPosition(LogKey key) const {
  std::lock_guard<Platform::CriticalSection> hold(mLock);
  const auto it = mPositions.find(key);
  return it == mPositions.end() ? 0 : it->second.load(std::memory_order_acquire);
}

size_t LogPosition::Count() const {
  std::lock_guard<Platform::CriticalSection> hold(mLock);
  return mPositions.size();
}

std::string LogPosition::WriteEntries(const Entries& entries) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  std::string image;
  image.reserve(16 * static_cast<size_t>(n) + 18);
  image.append(reinterpret_cast<const char*>(kMagic), 4);
  AppendU32BE(image, kVersion);
  // Header 16 bytes, 16 per entry, CRC 2: two entries give 50. The sum fits 32 bits because
  // WritePositionFile refuses more than kMaxEntries; this function does not check.
  AppendU32BE(image, 16 * n + 18);
  AppendU32BE(image, n);
  for (const auto& [key, number] : entries) {
    AppendU32BE(image, static_cast<uint32_t>(key >> 32));
    AppendU32BE(image, LogKeyHandle(key));
    AppendU32BE(image, 0);
    AppendU32BE(image, number);
  }
  AppendCrc(image);
  return image;
}

void LogPosition::AppendCrc(std::string& image) {
  AppendU16BE(image, Crc16Modbus(image.size(), image.data()));
}

// mFileLock is held from the copy to the end of the write, so an older copy cannot land on top of
// a newer one.
bool LogPosition::WritePositionFile() {
  std::lock_guard<std::mutex> writer(mFileLock);
  Entries entries;
  {
    std::lock_guard<Platform::CriticalSection> hold(mLock);
    // An empty table counts as success and leaves a file already on disk as it is.
    if (mPositions.empty()) return true;
    entries.reserve(mPositions.size());
    for (const auto& [key, number] : mPositions)
      entries.emplace_back(key, number.load(std::memory_order_acquire));
  }
  if (entries.size() > kMaxEntries) {
    mTrace->Write(mFileName, "Could not create data stream for log position file");
    ReportLogFileProblem("Too many logs for the log position file " + mFileName);
    return false;
  }
  // Sorted, so that the same table always gives the same file.
  std::sort(entries.begin(), entries.end());
  const std::string image = WriteEntries(entries);
  const auto write = [&](std::string& reason) {
    // The plain write leaves the backup alone, which may be the only good copy after a refused
    // load.
    if (mFileRefused)
      return Platform::WriteFileAtomically(mFileName.Str(), image.data(), image.size(), reason);
    return Platform::WriteFileAtomicallyWithBackup(mFileName.Str(), BackupFileName().Str(),
                                                   image.data(), image.size(), reason);
  };
  // Whatever else stands at the names (a directory) is kept aside, so that the table is saved.
  KeepAsideIfNotRegular(mFileName);
  KeepAsideIfNotRegular(BackupFileName());
  std::string reason;
  if (!write(reason)) {
    // A vanished directory is made again and the write tried once more.
    if (!EnsureDirectory(mDirectory) || !write(reason)) {
      mTrace->Write(mFileName, "Could not write log position file");
      return false;
    }
  }
  // Cleared only after a successful write: the file now holds a good table, so the next save may
  // turn it into the backup.
  mFileRefused = false;
  return true;
}

bool LogPosition::ProcessBody(const std::string& image, Entries& out, ZRString& message) {
  const uint8_t* p = Bytes(image);
  const size_t a = image.size();
  // The size test comes first: it covers the header reads up to byte 15 and keeps a - 18 from
  // going below zero.
  if (a < kMinFileSize || std::memcmp(p, kMagic, 4) != 0 || LoadU32BE(p + 4) != kVersion) {
    message = "Previous version of file LogBuffer::LogPosition::ProcessBody";
    return false;
  }
  const uint32_t size = LoadU32BE(p + 8);
  const uint32_t n = LoadU32BE(p + 12);
  // The count must agree with the real length, so the loop cannot run past the end: 50 bytes allow
  // exactly (50 - 18) / 16 = 2 entries.
  if (size != a || n != (a - 18) / 16) {
    message = "Invalid contents of file 1 LogBuffer::LogPosition::ProcessBody";
    return false;
  }
  if (Crc16Modbus(a - 2, p) != LoadU16BE(p + a - 2)) {
    message = "Invalid contents of file 2 LogBuffer::LogPosition::ProcessBody";
    return false;
  }
  out.clear();
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = p + 16 + 16 * static_cast<size_t>(i);
    const uint32_t number = LoadU32BE(e + 12);
    // The next number after it would be 0 again: numbers already handed out would come back.
    if (number == 0xFFFFFFFFu) {
      message = "Invalid contents of file 3 LogBuffer::LogPosition::ProcessBody";
      out.clear();
      return false;
    }
    out.emplace_back(static_cast<uint64_t>(LoadU32BE(e)) << 32 | LoadU32BE(e + 4), number);
  }
  return true;
}

// Entries are collected in a local list first, so a refused file changes nothing in the table. A
// missing file is only traced; a refused one also goes to the system log.
bool LogPosition::ReadPositionFile(const ZRString& fileName, bool& missing) {
  std::string reason;
  bool sizeRefused = false;
  const auto image = Platform::ReadBoundedFile(fileName.Str(), kMinFileSize, kMaxFileSize, reason,
                                               &missing, &sizeRefused);
  ZRString message;
  Entries entries;
  if (!image) {
    message = sizeRefused ? "Bad file size 1 occurred in LogBuffer::LogPosition::ReadPositionFile"
                          : "Could not open log position file for reading";
  } else if (ProcessBody(*image, entries, message)) {
    std::lock_guard<Platform::CriticalSection> hold(mLock);
    // A key stored twice keeps the later number.
    for (const auto& [key, number] : entries)
      mPositions[key].store(number, std::memory_order_release);
    return true;
  }
  mTrace->Write(fileName, message);
  if (!missing)
    ReportLogFileProblem("The log position file " + fileName + " was refused: " + message);
  return false;
}

bool LogPosition::LoadPositionFile() {
  // Left by a crash inside a write; no writer of this table runs yet.
  RemoveStaleTemporaryFile(mFileName);
  RemoveStaleTemporaryFile(BackupFileName());
  bool missing = false;
  if (ReadPositionFile(mFileName, missing)) return true;
  // A missing file cannot spoil the backup, so only one that is there but was refused sets the
  // flag. The backup is tried in both cases.
  mFileRefused = !missing;
  bool backupMissing = false;
  return ReadPositionFile(BackupFileName(), backupMissing);
}

}  // namespace XLVYR
