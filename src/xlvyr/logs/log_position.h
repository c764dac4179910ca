// The position table: the next record number of every log the log buffer has seen, stored in
// "log_position.dat" so that numbering goes on across restarts.
//
// File (integers big-endian): magic 3C EB 76 2F, version 1, file size 16 * n + 18, n, then n
// entries {device id, handle, 0, next number}, then the CRC-16/MODBUS of all bytes before it,
// high byte first. The previous good copy is kept as "log_position.dat.bak" and read when the
// file itself is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/critical_section.h"
#include "tools/trace.h"
#include "tools/zrstring.h"
#include "xlvyr/logs/log_files.h"

namespace XLVYR {

class LogPosition {
 public:
  static constexpr uint8_t kMagic[4] = {0x3C, 0xEB, 0x76, 0x2F};
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kMinFileSize = 32;
  // The largest table the writer stores; the reader accepts every file the writer can write.
  static constexpr uint32_t kMaxEntries = 4u * 1024 * 1024;
  static constexpr uint64_t kMaxFileSize = 16ull * kMaxEntries + 18;

  using Entries = std::vector<std::pair<LogKey, uint32_t>>;

  // Reads the file in directory at once.
  explicit LogPosition(const ZRString& directory);
  LogPosition(const LogPosition&) = delete;
  LogPosition& operator=(const LogPosition&) = delete;

  void SetPosition(LogKey key, uint32_t nextRecordNumber);
  // The key's place in the table, created with 0 when it has none: a writer may store the
  // number there without the table's lock. It lives as long as the table.
  std::atomic<uint32_t>& Slot(LogKey key);
  // 0 when the key has none.
  uint32_t GetPosition(LogKey key) const;
  size_t Count() const;

  // Rewrites the file from a copy of the table (the table's lock is not held while writing).
  // Nothing with an empty table. False when the file could not be written.
  bool WritePositionFile();

  ZRString FileName() const { return mFileName; }
  ZRString BackupFileName() const { return mFileName + ".bak"; }
  Diagnostic::Trace& Trace() const { return *mTrace; }

  // The file image of the entries.
  static std::string WriteEntries(const Entries& entries);
  // Appends the CRC of everything in image.
  static void AppendCrc(std::string& image);
  // The entries of a file image; false with the trace text when it is refused.
  static bool ProcessBody(const std::string& image, Entries& out, ZRString& message);

 private:
  bool LoadPositionFile();
  bool ReadPositionFile(const ZRString& fileName, bool& missing);

  ZRString mDirectory;
  ZRString mFileName;
  std::unordered_map<LogKey, std::atomic<uint32_t>> mPositions;  // its nodes never move
  mutable Platform::CriticalSection mLock;
  std::mutex mFileLock;  // one writer of the file at a time, taken before mLock
  // The file on disk was refused at load: it must not become the backup of the good copy.
  bool mFileRefused = false;
  std::unique_ptr<Diagnostic::Trace> mTrace;
};

}  // namespace XLVYR
