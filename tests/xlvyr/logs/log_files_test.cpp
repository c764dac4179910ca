// What every recorder does with its files' names: what stands at a name and is no regular file
// (a link, a directory) is set aside like a bad file and never read or written through, and the
// temporary files that a crash left are removed when the log is restored.
#include "xlvyr/logs/log_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "xlvyr/logs/buf_recorder.h"
#include "xlvyr/logs/log_position.h"

using namespace XLVYR;
using namespace logtest;

namespace {

// One kind of recorder to run the whole suite on. The handle selects the recorder and the type of
// value appended; file must match the path which that recorder builds for device 17.
struct LogKind {
  const char* name;
  uint32_t handle;
  std::string file;  // the file whose name is planted, below the log directory
};

const LogKind kKinds[] = {
    {"data", kDataLog, "KT2610_LE.17/KT2610_LE.17.0x0000a000.vyr"},
    {"event", kEventLog, "KT2610_LE.17/KT2610_LE.17.0x0000b000.vyr"},
    {"waveform metadata", kWaveLog,
     "KT2610_LE.17/KT2610_LE.17.0x0000c000/KT2610_LE.17.0x0000c000.vyr"},
};

// GoogleTest finds this function by the argument's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const LogKind& kind, std::ostream* out) {
  *out << kind.name;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  // Uses lstat, which looks at the name itself; stat would follow a link and report on its target.
  // A missing name gives false.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsRegular(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class LogFilesTest : public ::testing::TestWithParam<LogKind> {
 protected:
  IRefPtr<BufRecorder> Make(uint32_t next) {
    return BufRecorder::Create(MakeTree(), "KT2610_LE", 17, GetParam().handle, next,
                               Z(mDir.Path()));
  }
  // Each recorder accepts its own type of value: a list for the data log, an event for the event
  // log and, by default, a waveform.
  void Append(BufRecorder& r, double time) {
    switch (GetParam().handle) {
      case kDataLog:
        r.Append(time, {DUQNew<Float64Type>(&mBlob, time), DUQNew<BooleanType>(&mBlob, 1u)}, 0, 0);
        break;
      case kEventLog:
        r.Append(time, MakeEvent(&mBlob, 3, 0x10, time), 0, 0);
        break;
      default:
        r.Append(time, MakeWaveform(&mBlob, 5), 0, 0);
        break;
    }
  }
  // The numbers of the records that the ring holds, ascending.
  static std::vector<uint32_t> Numbers(const BufRecorder& r) {
    std::vector<uint32_t> numbers;
    // Reads the ring directly, which works for all three kinds. Slots not yet used are passed
    // over, and the sort is needed because a ring that has wrapped does not start with its oldest
    // record.
    for (const BufRecorder::LogRecord& e : r.Ring())
      if (e.Valid) numbers.push_back(e.Number);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  // What a restart restores after the recorder whose file was refused saved record 1: the
  // waveform's record files lie beside its metadata, so its record 0 is still there.
  std::vector<uint32_t> AfterRefusal() const {
    if (GetParam().handle == kWaveLog) return {0, 1};
    return {1};
  }
  std::string File() const { return mDir.Sub(GetParam().file); }
  // A copy of the saved file outside the log directory, which a link at the file's name names.
  void PlantLink() {
    // A rename works within one file system, so both temporary directories must lie on the same
    // one. The target stays a good log file: if the recorder followed the link, it would restore
    // from it without complaint.
    ASSERT_EQ(::rename(File().c_str(), mOutside.Sub("target").c_str()), 0);
    ASSERT_EQ(::symlink(mOutside.Sub("target").c_str(), File().c_str()), 0);
    mTarget = ReadAll(mOutside.Sub("target"));
  }
  void PlantDirectory() {
    ASSERT_EQ(::unlink(File().c_str()), 0);
    ASSERT_EQ(::mkdir(File().c_str(), 0755), 0);
    // With a file inside, the directory cannot be removed by a plain rmdir, and the tests can
    // check that its content was moved along with it.
    WriteAll(File() + "/inside", "kept");
  }

  TempDir mDir;
  TempDir mOutside;
  std::string mTarget;
  RegisteredMemoryBlob mBlob{65536};
};

TEST_P(LogFilesTest, LinkAtStartUpIsSetAsideNeverFollowed) {
  {
    IRefPtr<BufRecorder> r = Make(0);
    Append(*r, 1.0);
    r->Save();
  }
  PlantLink();
  {
    // Starts at 1, as a stored position would, because record 0 was used before the link was
    // planted.
    IRefPtr<BufRecorder> r = Make(1);
    EXPECT_TRUE(Numbers(*r).empty()) << "restored through the link";
    Append(*r, 2.0);
    r->Save();
  }
  // The new save must leave the link's target as it was; writing through the link would have
  // changed it.
  EXPECT_EQ(ReadAll(mOutside.Sub("target")), mTarget);
  EXPECT_TRUE(IsRegular(File()));
  EXPECT_TRUE(IsLink(File() + ".bad"));
  // The final restart reads the regular file that now has the name, which shows that setting the
  // link aside left a usable log.
  EXPECT_EQ(Numbers(*Make(2)), AfterRefusal());
}

TEST_P(LogFilesTest, LinkBetweenPassesIsSetAsideNeverWrittenThrough) {
  IRefPtr<BufRecorder> r = Make(0);
  Append(*r, 1.0);
  r->Save();
  PlantLink();
  Append(*r, 2.0);
  r->Save();
  EXPECT_EQ(ReadAll(mOutside.Sub("target")), mTarget);
  EXPECT_TRUE(IsRegular(File()));
  EXPECT_TRUE(IsLink(File() + ".bad"));
  // The running recorder still had record 0 in its ring, so its save wrote both records and every
  // kind restores 0 and 1. AfterRefusal does not apply, since nothing was refused at a restore.
  EXPECT_EQ(Numbers(*Make(2)), (std::vector<uint32_t>{0, 1}));
}

TEST_P(LogFilesTest, DirectoryAtStartUpIsSetAsideAndTheLogSaved) {
  {
    IRefPtr<BufRecorder> r = Make(0);
    Append(*r, 1.0);
    r->Save();
  }
  PlantDirectory();
  {
    IRefPtr<BufRecorder> r = Make(1);
    Append(*r, 2.0);
    // A rename cannot put a regular file in the place of a directory, so unless the directory is
    // moved away first, this save would fail.
    EXPECT_NO_THROW(r->Save());
  }
  EXPECT_TRUE(IsRegular(File()));
  EXPECT_TRUE(IsDirectory(File() + ".bad"));
  EXPECT_EQ(ReadAll(File() + ".bad/inside"), "kept");
  EXPECT_EQ(Numbers(*Make(2)), AfterRefusal());
}

TEST_P(LogFilesTest, DirectoryBetweenPassesIsSetAsideAndTheLogSaved) {
  IRefPtr<BufRecorder> r = Make(0);
  Append(*r, 1.0);
  r->Save();
  PlantDirectory();
  Append(*r, 2.0);
  // Here the directory appears while the recorder is running, so the check at start-up has long
  // passed and the save itself has to move it away.
  EXPECT_NO_THROW(r->Save());
  EXPECT_TRUE(IsRegular(File()));
  EXPECT_TRUE(IsDirectory(File() + ".bad"));
  EXPECT_EQ(Numbers(*Make(2)), (std::vector<uint32_t>{0, 1}));
}

TEST_P(LogFilesTest, StaleTemporaryFilesGoAtRestore) {
  {
    IRefPtr<BufRecorder> r = Make(0);
    Append(*r, 1.0);
    r->Save();
  }
  std::vector<std::string> stale = {File() + ".tmp"};
  // The waveform log also writes one file for each record, and a crash can leave a temporary file
  // for those as well.
  if (GetParam().handle == kWaveLog)
    stale.push_back(
        mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000c000/KT2610_LE.17.0x0000c000.0002.dat.tmp"));
  // Another log's temporary file is that log's business.
  const std::string other = mDir.Sub("KT2610_LE.17/KT2610_LE.17.0x0000d000.vyr.tmp");
  for (const std::string& f : stale) WriteAll(f, "torn");
  WriteAll(other, "torn");
  // Building the recorder is enough to remove them; no append or save follows. The real cache
  // beside them must still be restored, with its record 0.
  IRefPtr<BufRecorder> r = Make(1);
  for (const std::string& f : stale) EXPECT_FALSE(Exists(f)) << f;
  EXPECT_TRUE(Exists(other));
  EXPECT_EQ(Numbers(*r), std::vector<uint32_t>{0});
}

INSTANTIATE_TEST_SUITE_P(Recorders, LogFilesTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<LogKind>& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows just letters, digits and underscores in a
                           // parameter's name, so "waveform metadata" becomes "waveform_metadata".
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST(LogPositionFiles, StaleTemporaryFilesGoAtLoad) {
  TempDir dir;
  for (const char* name : {"log_position.dat.tmp", "log_position.dat.bak.tmp"})
    WriteAll(dir.Sub(name), "torn");
  // Loading takes place in the constructor, and it clears the temporary files of both the table
  // and its backup.
  LogPosition table(Z(dir.Path()));
  EXPECT_FALSE(Exists(dir.Sub("log_position.dat.tmp")));
  EXPECT_FALSE(Exists(dir.Sub("log_position.dat.bak.tmp")));
}

TEST(LogPositionFiles, LinkIsNeverFollowed) {
  TempDir dir;
  TempDir outside;
  {
    LogPosition table(Z(dir.Path()));
    table.SetPosition(MakeLogKey(7, 0x1000), 5);
    ASSERT_TRUE(table.WritePositionFile());
  }
  ASSERT_EQ(::rename(dir.Sub("log_position.dat").c_str(), outside.Sub("target").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Sub("target").c_str(), dir.Sub("log_position.dat").c_str()), 0);
  ::unlink(dir.Sub("log_position.dat.bak").c_str());
  const std::string target = ReadAll(outside.Sub("target"));
  LogPosition table(Z(dir.Path()));
  // The backup was deleted above, so the link is the one way left to the stored 5. A result of 0
  // shows that it was not followed.
  EXPECT_EQ(table.GetPosition(MakeLogKey(7, 0x1000)), 0u);
  table.SetPosition(MakeLogKey(7, 0x1000), 9);
  ASSERT_TRUE(table.WritePositionFile());
  EXPECT_TRUE(IsRegular(dir.Sub("log_position.dat")));
  // A fresh table reads 9 from the new regular file, while the link's target keeps its old
  // content.
  EXPECT_EQ(LogPosition(Z(dir.Path())).GetPosition(MakeLogKey(7, 0x1000)), 9u);
  EXPECT_EQ(ReadAll(outside.Sub("target")), target);
}

}  // namespace
