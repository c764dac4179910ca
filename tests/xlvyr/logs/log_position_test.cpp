/*
 * Checks the table of last record numbers per log and the file log_position.dat that keeps it.
 * Most tests save through one LogPosition, or build the file's bytes with FileOf, and then open a
 * fresh LogPosition on the same directory to see what it knows. Together they pin the byte layout,
 * the files that are refused, the fallback to the backup, and what stays on disk when a write
 * fails.
 */
#include "xlvyr/logs/log_position.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "platform/atomic_file.h"
#include "tools/byteorder.h"

using namespace XLVYR;
using logtest::Exists;
using logtest::Hex;
using logtest::ReadAll;
using logtest::TempDir;
using logtest::WriteAll;

namespace {

// Uses the writer's own image, so expectations built with it follow a change of the layout. Only
// the tests that compare hex digits would notice such a change.
std::string FileOf(const LogPosition::Entries& entries) {
  return LogPosition::WriteEntries(entries);
}

// 0x4B37 is the published check value of CRC-16/MODBUS for the nine digits, taken without the
// terminating zero.
TEST(LogPositionFile, CrcCheckValue) {
  EXPECT_EQ(Crc16Modbus(9, "123456789"), 0x4B37);
}

TEST(LogPositionFile, OneEntryGoldenBytes) {
  TempDir dir;
  {
    // The writing table goes out of scope before the second one is made, so what the second one
    // knows can only come from the file.
    LogPosition table(logtest::Z(dir.Path()));
    table.SetPosition(MakeLogKey(7, 0x1000), 5);
    ASSERT_TRUE(table.WritePositionFile());
  }
  const std::string file = ReadAll(dir.Sub("log_position.dat"));
  // The words are big-endian: magic, version 1, file size 0x22 = 34, entry count 1, then the
  // 16-byte entry with 7, 0x1000, a zero word and the number 5. The CRC 14f6 ends the file, and
  // the size counts it: 16 + 16 + 2 = 34.
  EXPECT_EQ(Hex(file),
            "3ceb762f000000010000002200000001000000070000100000000000000000051"
            "4f6");
  LogPosition again(logtest::Z(dir.Path()));
  EXPECT_EQ(again.GetPosition(MakeLogKey(7, 0x1000)), 5u);
  // A key that was not saved reads as 0, not as an error.
  EXPECT_EQ(again.GetPosition(MakeLogKey(7, 0x2000)), 0u);
}

TEST(LogPositionFile, TwoEntriesRoundTrip) {
  TempDir dir;
  {
    LogPosition table(logtest::Z(dir.Path()));
    table.SetPosition(MakeLogKey(7, 0x2000), 12);
    table.SetPosition(MakeLogKey(7, 0x1000), 5);
    ASSERT_TRUE(table.WritePositionFile());
  }
  const std::string file = ReadAll(dir.Sub("log_position.dat"));
  // 16 header bytes, two entries of 16 and a CRC of 2 make 50, which is the 0x32 in the header.
  // Only the header is compared as hex, which leaves the order of the entries open.
  ASSERT_EQ(file.size(), 50u);
  EXPECT_EQ(Hex(file.substr(0, 16)), "3ceb762f000000010000003200000002");
  LogPosition again(logtest::Z(dir.Path()));
  EXPECT_EQ(again.Count(), 2u);
  EXPECT_EQ(again.GetPosition(MakeLogKey(7, 0x1000)), 5u);
  EXPECT_EQ(again.GetPosition(MakeLogKey(7, 0x2000)), 12u);
}

TEST(LogPositionFile, EmptyTableWritesNothing) {
  TempDir dir;
  LogPosition table(logtest::Z(dir.Path()));
  // Having nothing to save counts as success, so callers need no special case for an empty table.
  EXPECT_TRUE(table.WritePositionFile());
  EXPECT_FALSE(Exists(dir.Sub("log_position.dat")));
}

TEST(LogPositionFile, CorruptFilesLoadNothing) {
  const std::string good = FileOf({{MakeLogKey(7, 0x1000), 5}});
  // Replaces one byte and leaves the CRC as it was. Offset 33 is the last of the 34 bytes, where
  // f6 becomes f7.
  const auto patched = [&](size_t at, uint8_t byte) {
    std::string f = good;
    f[at] = static_cast<char>(byte);
    return f;
  };
  const auto withSize = [&](uint32_t size) {
    std::string f = good.substr(0, 8);
    AppendU32BE(f, size);
    f += good.substr(12, 22 - 2 - 8);
    LogPosition::AppendCrc(f);
    return f;
  };
  // The CRC is computed anew, so only the count is wrong: two entries would need 50 bytes and the
  // file has 34.
  const auto withCount = [&](uint32_t n) {
    std::string f = good.substr(0, 12);
    AppendU32BE(f, n);
    f += good.substr(16, 16);
    LogPosition::AppendCrc(f);
    return f;
  };
  // A header for no entries: 8 + 4 + 4 bytes and the CRC make the 18 that its size field states.
  std::string header18 = good.substr(0, 8);
  AppendU32BE(header18, 18);
  AppendU32BE(header18, 0);
  LogPosition::AppendCrc(header18);
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"magic", patched(0, 0x3D)},
      {"version", patched(7, 2)},
      {"size + 1", withSize(35)},
      {"size - 1", withSize(33)},
      {"wrong count", withCount(2)},
      {"crc", patched(33, 0xF7)},
      {"18 bytes", header18},
      {"31 bytes", good.substr(0, 31)},
      {"number that would wrap", FileOf({{MakeLogKey(7, 0x1000), 0xFFFFFFFFu}})},
  };
  // The last case is intact in layout and CRC and is refused for its number alone: the one after
  // 0xFFFFFFFF would be 0, where numbering starts.
  for (const auto& c : cases) {
    TempDir dir;
    WriteAll(dir.Sub("log_position.dat"), c.file);
    LogPosition table(logtest::Z(dir.Path()));
    EXPECT_EQ(table.Count(), 0u) << c.name;
  }
}

TEST(LogPositionFile, FileAboveTheLimitIsRefused) {
  TempDir dir;
  const std::string path = dir.Sub("log_position.dat");
  WriteAll(path, FileOf({{MakeLogKey(7, 0x1000), 5}}));
  // Extending with truncate fills the file with zeros up to one byte past the limit, with no need
  // to write that much data.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(LogPosition::kMaxFileSize + 1)), 0);
  LogPosition table(logtest::Z(dir.Path()));
  EXPECT_EQ(table.Count(), 0u);
}

// Every file the writer produces is read back: 100,000 logs pass 1,600,000 bytes.
TEST(LogPositionFile, LargeTableRoundTrips) {
  TempDir dir;
  {
    LogPosition table(logtest::Z(dir.Path()));
    // Spreads the logs over devices 1 to 1000 with 100 each. For i = 99999 the key is (1000,
    // 99999) and the number 100000. Numbers start at 1 because 0 is also what an unknown key
    // gives.
    for (uint32_t i = 0; i < 100000; ++i) table.SetPosition(MakeLogKey(1 + i / 100, i), i + 1);
    ASSERT_TRUE(table.WritePositionFile());
  }
  // 16 + 100000 * 16 + 2 bytes.
  EXPECT_EQ(ReadAll(dir.Sub("log_position.dat")).size(), 1600018u);
  LogPosition again(logtest::Z(dir.Path()));
  EXPECT_EQ(again.Count(), 100000u);
  EXPECT_EQ(again.GetPosition(MakeLogKey(1000, 99999)), 100000u);
}

TEST(LogPositionFile, DuplicatedKeyKeepsLaterNumber) {
  TempDir dir;
  WriteAll(dir.Sub("log_position.dat"),
           FileOf({{MakeLogKey(7, 0x1000), 5}, {MakeLogKey(7, 0x1000), 9}}));
  LogPosition table(logtest::Z(dir.Path()));
  EXPECT_EQ(table.GetPosition(MakeLogKey(7, 0x1000)), 9u);
}

TEST(LogPositionFile, RefusedFileFallsBackToBackup) {
  TempDir dir;
  {
    LogPosition table(logtest::Z(dir.Path()));
    table.SetPosition(MakeLogKey(7, 1), 5);
    ASSERT_TRUE(table.WritePositionFile());
    // The second save turns the first file into the backup, so the backup holds 5 and the current
    // file 6.
    table.SetPosition(MakeLogKey(7, 1), 6);
    ASSERT_TRUE(table.WritePositionFile());
  }
  EXPECT_EQ(ReadAll(dir.Sub("log_position.dat.bak")), FileOf({{MakeLogKey(7, 1), 5}}));
  std::string broken = ReadAll(dir.Sub("log_position.dat"));
  // Byte 20 lies inside the entry, so the header still looks right and the CRC has to catch the
  // change.
  broken[20] ^= 1;
  WriteAll(dir.Sub("log_position.dat"), broken);
  {
    LogPosition table(logtest::Z(dir.Path()));
    // 5 is the backup's number; a 6 here would mean that the damaged file had been accepted.
    EXPECT_EQ(table.GetPosition(MakeLogKey(7, 1)), 5u);
    table.SetPosition(MakeLogKey(7, 1), 7);
    ASSERT_TRUE(table.WritePositionFile());
  }
  // The refused file never becomes the backup of the good copy.
  EXPECT_EQ(ReadAll(dir.Sub("log_position.dat.bak")), FileOf({{MakeLogKey(7, 1), 5}}));
}

TEST(LogPositionFile, WriteFailureAtAnyByteKeepsOldFile) {
  TempDir dir;
  LogPosition table(logtest::Z(dir.Path()));
  table.SetPosition(MakeLogKey(7, 1), 5);
  ASSERT_TRUE(table.WritePositionFile());
  const std::string old = ReadAll(dir.Sub("log_position.dat"));
  table.SetPosition(MakeLogKey(8, 2), 9);
  // The new file would be 50 bytes long, so these limits stop it before the first byte, in the
  // header, inside each entry region, and one byte short of the end.
  for (int64_t k : {0, 1, 17, 33, 49}) {
    Platform::SetWriteFailureAfter(k);
    EXPECT_FALSE(table.WritePositionFile()) << k;
    // The limit stays in force until it is reset, and the later saves would fail with it.
    Platform::SetWriteFailureAfter(-1);
    EXPECT_EQ(ReadAll(dir.Sub("log_position.dat")), old) << k;
  }
  // The same table saves after all the failures, so a failed write does not drop the positions it
  // holds.
  EXPECT_TRUE(table.WritePositionFile());
  EXPECT_EQ(ReadAll(dir.Sub("log_position.dat")).size(), 50u);
}

TEST(LogPositionFile, DirectoryAtItsNameIsKeptAsideAndTheTableSaved) {
  TempDir dir;
  // A plain file cannot be renamed over a directory, so saving works only if the directory is
  // moved out of the way first.
  ASSERT_EQ(0, ::mkdir(dir.Sub("log_position.dat").c_str(), 0755));
  LogPosition table(logtest::Z(dir.Path()));
  table.SetPosition(MakeLogKey(7, 1), 5);
  ASSERT_TRUE(table.WritePositionFile());
  EXPECT_EQ(ReadAll(dir.Sub("log_position.dat")), FileOf({{MakeLogKey(7, 1), 5}}));
  EXPECT_TRUE(Exists(dir.Sub("log_position.dat.bad")));
}

TEST(LogPositionFile, MissingDirectoryIsCreated) {
  TempDir dir;
  // Three levels are missing, and the trailing slash must not change the file's name.
  const std::string nested = dir.Sub("a/b/logs/");
  LogPosition table(logtest::Z(nested));
  table.SetPosition(MakeLogKey(1, 2), 3);
  EXPECT_TRUE(table.WritePositionFile());
  EXPECT_TRUE(Exists(nested + "log_position.dat"));
}

}  // namespace
