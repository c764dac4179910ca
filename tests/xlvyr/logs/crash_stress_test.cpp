// Crash safety for real: a child appends and saves in a loop and is killed with SIGKILL at
// random points; after each kill every file must restore, every record reported saved must be
// there, and no number of a saved record may be handed out again.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "xlvyr/logs/datalog_rec.h"
#include "xlvyr/logs/log_buffer.h"
#include "xlvyr/logs/waverec.h"

using namespace XLVYR;
using namespace logtest;

namespace {

constexpr int32_t kDevice = 1;
constexpr int32_t kClearedDevice = 2;  // its data log is cleared before each save: whole writes

// The save thread of the child never runs: the child saves itself, then reports.
class NoPasses : public SaveThreadWaits {
 public:
  void WaitForWork(Win32::Event&, uint32_t) override {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
};

TreeSpec Spec() {
  TreeSpec spec;
  spec.dataDepth = 50;
  spec.eventDepth = 20;
  spec.waveDepth = 4;
  return spec;
}

struct FailedSaves : SaveThreadWaits {
  void Saved(LogKey key, bool ok) override {
    if (!ok) {
      ++count;
      std::fprintf(stderr, "save of %llx failed\n", static_cast<unsigned long long>(key));
    }
  }
  int count = 0;
};

// The logs the child writes, with their depths.
constexpr uint32_t kLogs[3] = {kDataLog, kEventLog, kWaveLog};
constexpr uint32_t kDepths[3] = {50, 20, 4};

// After a save: each log's next number and the numbers its ring holds (all saved by then).
struct Report {
  uint32_t next[3];
  uint32_t ring[3][50];
};
static_assert(sizeof(Report) <= PIPE_BUF, "a report is written in one piece");

[[noreturn]] void Child(const std::string& dir, int reportFd, uint32_t seed) {
  try {
    LogBuffer buffer(Z(dir), std::make_shared<NoPasses>());
    IRefPtr<TranslationTree> tree = MakeTree(Spec());
    std::mt19937 random(seed);
    for (uint32_t i = 0;; ++i) {
      RegisteredMemoryBlob blob(8192);
      const double time = 1000.0 + i;
      for (int32_t device : {kDevice, kClearedDevice})
        buffer.Append("KT2610_LE", device, kDataLog, tree, time,
                      {DUQNew<Float64Type>(&blob, i), DUQNew<BooleanType>(&blob, i & 1)}, 0, 0, 0);
      buffer.Append("KT2610_LE", kDevice, kEventLog, tree, MakeEvent(&blob, 2, 0x10, i), time);
      if (random() % 3 == 0)
        buffer.Append("KT2610_LE", kDevice, kWaveLog, tree, MakeWaveform(&blob, 3 + random() % 500),
                      time);
      if (random() % 4 != 0) continue;
      if (random() % 2 == 0) buffer.Clear("KT2610_LE", kClearedDevice, kDataLog, tree);
      FailedSaves failed;
      buffer.SaveAll(&failed);
      if (failed.count) _exit(5);
      Report report{};
      for (int k = 0; k < 3; ++k) {
        IRefPtr<BufRecorder> r = buffer.FindRecorder("KT2610_LE", kDevice, kLogs[k], tree);
        std::lock_guard<Platform::CriticalSection> hold(r->Lock());
        report.next[k] = r->NextRecordNumber();
        for (uint32_t i = 0; i < 50; ++i)
          report.ring[k][i] = i < kDepths[k] && r->Ring()[i].Valid && r->Ring()[i].Saved
                                  ? r->Ring()[i].Number
                                  : BufRecorder::kEmptyNumber;
      }
      if (::write(reportFd, &report, sizeof report) != sizeof report) _exit(4);
    }
  } catch (...) {
    _exit(3);
  }
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      if (e->d_type == DT_DIR) {
        for (const std::string& f : FilesBelow(path)) out.push_back(f);
      } else {
        out.push_back(path);
      }
    }
    ::closedir(d);
  }
  return out;
}

// Every whole file is old or new, never torn, and everything reported saved is there.
void Verify(const std::string& dir, const Report& saved, Report& seen) {
  for (const std::string& f : FilesBelow(dir)) {
    EXPECT_EQ(f.find(".bad"), std::string::npos) << "refused and kept aside: " << f;
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".dat") == 0 &&
        f.find(".tmp") == std::string::npos && f.find("log_position") == std::string::npos) {
      uint32_t number = 0;
      double time = 0;
      EXPECT_TRUE(WaveformLogRecorder::ParseRecordFile(ReadAll(f), number, time)) << f;
    }
  }
  const std::string positionFile = dir + "/log_position.dat";
  if (Exists(positionFile)) {
    LogPosition::Entries entries;
    ZRString message;
    EXPECT_TRUE(LogPosition::ProcessBody(ReadAll(positionFile), entries, message))
        << message.Data();
  }

  LogBuffer buffer(Z(dir), std::make_shared<NoPasses>());
  IRefPtr<TranslationTree> tree = MakeTree(Spec());
  RegisteredMemoryBlob blob(1 << 16);
  for (int k = 0; k < 3; ++k) {
    IRefPtr<BufRecorder> r = buffer.FindRecorder("KT2610_LE", kDevice, kLogs[k], tree);
    ASSERT_TRUE(r);
    std::lock_guard<Platform::CriticalSection> hold(r->Lock());
    seen.next[k] = r->NextRecordNumber();
    EXPECT_GE(seen.next[k], saved.next[k]) << "a saved number would be handed out again";
    for (uint32_t i = 0; i < kDepths[k]; ++i) {
      const uint32_t n = saved.ring[k][i];
      if (n == BufRecorder::kEmptyNumber) continue;
      // Still there, or replaced by a newer record that a later save wrote.
      const BufRecorder::LogRecord& e = r->Ring()[i];
      EXPECT_TRUE(e.Valid && e.Number >= n) << "saved record " << n << " of log " << kLogs[k];
      if (e.Valid && e.Number == n) {
        EXPECT_TRUE(r->GetRecord(n, &blob)) << n;
      }
    }
  }
  IRefPtr<BufRecorder> cleared = buffer.FindRecorder("KT2610_LE", kClearedDevice, kDataLog, tree);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(static_cast<DataLogRecorder*>(cleared.Get())->RestoreMessage(), "");
}

TEST(LogCrashStress, KilledWhileSaving) {
  TempDir dir;
  std::mt19937 random(20261226);
  Report saved{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int kills = 0;
  for (; kills < 200 && std::chrono::steady_clock::now() < deadline; ++kills) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const uint32_t seed = static_cast<uint32_t>(random());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      Child(dir.Path(), fds[1], seed);
    }
    ::close(fds[1]);
    // At least one save reported, then a random moment.
    Report report{};
    ASSERT_EQ(::read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    saved = report;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    while (::read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report))
      saved = report;
    ::close(fds[0]);
    Report seen{};
    Verify(dir.Path(), saved, seen);
    if (HasFailure()) break;
  }
  EXPECT_GT(kills, 50);
  EXPECT_GT(saved.next[0], 0u);
}

}  // namespace
