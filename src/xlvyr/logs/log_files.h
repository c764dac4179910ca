// What every log file shares: the log key, the recorder id and the log directories, the byte
// order of the binary files, the renaming aside of files that cannot be restored and the one
// report of a refused file to the system log.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tools/zrstring.h"
#include "vyr/tree/objlist.h"

namespace XLVYR {

// One log of one device: the device id in the high word, the log register's handle in the low.
using LogKey = uint64_t;
inline LogKey MakeLogKey(int32_t deviceId, uint32_t handle) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(deviceId)) << 32) | handle;
}
inline int32_t LogKeyDevice(LogKey key) {
  return static_cast<int32_t>(key >> 32);
}
inline uint32_t LogKeyHandle(LogKey key) {
  return static_cast<uint32_t>(key);
}

// "KT2610_LE.17.0x0000a000": translator name, device id in decimal, handle in 8 hex digits.
ZRString FormatRecorderId(const ZRString& translatorName, int32_t deviceId, uint32_t handle);

// The base data directory + "translators/logs/", computed once; every call creates it (with
// its parents) when it is missing. Raises what the directory service raises.
ZRString GetLogDirectory();

// directory + translatorName + "." + deviceId + "/". A translator name that would leave the
// log directory (a '/', a NUL, empty) raises ZRXmsg.
ZRString DeviceLogDirectory(const ZRString& logDirectory, const ZRString& translatorName,
                            int32_t deviceId);

// Creates the directory with all its parents; false when it cannot be created.
bool EnsureDirectory(const ZRString& directory);

// What stands at a log file's name, never following a link: a link, a directory or anything
// else that is no regular file is NotRegular; Unknown when it cannot be told.
enum class LogFileState { Missing, Regular, NotRegular, Unknown };
LogFileState StateOfLogFile(const ZRString& fileName);

// Keeps the file that could not be restored as "<name>.bad" before a new one replaces it; the
// two previous ones move to ".bad.1" and ".bad.2", so the last three are kept. The file itself
// (or the link, which is kept as it is) keeps its name until the new content is renamed over it;
// a directory, which cannot have a second name, moves at once. Nothing when nothing is there.
void KeepAsideBadFile(const ZRString& fileName);

// Keeps aside what stands at the name when it is no regular file; true when it did.
bool KeepAsideIfNotRegular(const ZRString& fileName);

// Removes the temporary file that a crash inside a whole-file write of fileName left behind;
// the second form removes those of every file in directory whose name starts with prefix.
void RemoveStaleTemporaryFile(const ZRString& fileName);
void RemoveStaleTemporaryFiles(const ZRString& directory, const ZRString& prefix);

// The tree of a log's XML document (a cache or metadata file), read without following a link;
// null when the file is missing (missing is set then), refused or gives no tree. Raises what the
// tree readers raise.
std::unique_ptr<ObjList> LoadLogTreeFile(const ZRString& fileName, bool& missing);

// One line in the system log about a log file that was refused or could not be written.
void ReportLogFileProblem(const ZRString& text);

// Big-endian integers and raw little-endian doubles, as the log files store them.
inline void AppendU16BE(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
inline void AppendU32BE(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}
inline void AppendDoubleLE(std::string& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
}
inline uint16_t LoadU16BE(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t LoadU32BE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline double LoadDoubleLE(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}
inline const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

}  // namespace XLVYR
