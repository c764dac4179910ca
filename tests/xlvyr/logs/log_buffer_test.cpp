/*
 * Checks how a log buffer finds, saves, closes and restores its recorders while a background
 * thread saves them. An append creates the recorder for a device and handle when needed and queues
 * its log; a later pass of the save thread writes the queued logs and then the position file. The
 * SaveThreadWaits subclasses take over the points where that thread waits or reports, so a test
 * can run one pass at a time, make a pass break off, or let passes run fast. Recorders are removed
 * by CleanupRecorder and come back from their files at the next use.
 */
#include "xlvyr/logs/log_buffer.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "xlvyr/logs/datalog_rec.h"

using namespace XLVYR;
using namespace logtest;

namespace {

// Passes run only when the test lets them, and each save is recorded.
class ManualWaits : public SaveThreadWaits {
 public:
  void WaitForWork(Win32::Event&, uint32_t) override {
    std::unique_lock<std::mutex> hold(mLock);
    // Requested and started passes are counted, so a request made before the thread gets here is
    // not lost. Stopping must also end the wait, or the thread could not finish when the buffer is
    // destroyed.
    mChanged.wait(hold, [&] { return mRequested > mStarted || mStopping; });
    ++mStarted;
  }
  // Returns at once, so a pass starts without any delay for gathering more appends.
  void Batch(Win32::Event&, uint32_t) override {}
  void Stopping() override {
    std::lock_guard<std::mutex> hold(mLock);
    mStopping = true;
    mChanged.notify_all();
  }
  void Saved(LogKey key, bool ok) override {
    std::lock_guard<std::mutex> hold(mLock);
    mSaves.emplace_back(key, ok);
  }
  void PassEnded() override {
    std::lock_guard<std::mutex> hold(mLock);
    ++mEnded;
    mChanged.notify_all();
  }
  // Lets one pass run; false when it has not ended within a few seconds.
  bool RunPass() {
    std::unique_lock<std::mutex> hold(mLock);
    // The target is taken under the same lock that PassEnded needs, so the pass requested here
    // cannot end unnoticed before the wait begins.
    const int target = mEnded + 1;
    ++mRequested;
    mChanged.notify_all();
    return mChanged.wait_for(hold, std::chrono::seconds(10), [&] { return mEnded >= target; });
  }
  std::vector<std::pair<LogKey, bool>> TakeSaves() {
    std::lock_guard<std::mutex> hold(mLock);
    // Leaves an empty list behind, so a test sees just the saves since its last call.
    return std::exchange(mSaves, {});
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  int mRequested = 0;
  int mStarted = 0;
  int mEnded = 0;
  bool mStopping = false;
  std::vector<std::pair<LogKey, bool>> mSaves;
};

class LogBufferTest : public ::testing::Test {
 protected:
  LogBufferTest()
      : mWaits(std::make_shared<ManualWaits>()),
        mBuffer(std::make_unique<LogBuffer>(Z(mDir.Path()), mWaits)) {}

  // A data log takes a list of values, here a number equal to the time and a flag of 0, to match
  // the default tree's inputs.
  bool AppendData(int32_t device, double time, const IRefPtr<TranslationTree>& tree) {
    return mBuffer->Append("KT2610_LE", device, kDataLog, tree, time,
                           {DUQNew<Float64Type>(&mBlob, time), DUQNew<BooleanType>(&mBlob, 0u)}, 0,
                           0, 0);
  }
  uint32_t Position(int32_t device, uint32_t handle, const IRefPtr<TranslationTree>& tree) {
    DUQType* p =
        mBuffer->GetLogPosition("KT2610_LE", device, handle, tree, DUQNew<VoidType>(&mBlob));
    // The cast is unchecked: it relies on the position being answered as an UnsignedType even for
    // an unknown register, where it is 0.
    return static_cast<UnsignedType*>(p)->value();
  }

  // Declaration order matters. The buffer is built from mDir and mWaits, and since members are
  // destroyed in reverse order it is gone, with its save thread, before its directory and its
  // waits.
  TempDir mDir;
  std::shared_ptr<ManualWaits> mWaits;
  std::unique_ptr<LogBuffer> mBuffer;
  RegisteredMemoryBlob mBlob{4096};
  IRefPtr<TranslationTree> mTree = MakeTree();
};

TEST_F(LogBufferTest, UnknownRegister) {
  // A tree without registers. Reads answer with an exception value or 0, and Clear does nothing,
  // but Append throws, so the caller learns that its record was not stored.
  IRefPtr<TranslationTree> empty(new TranslationTree(RefPtr<ObjList>(new ObjList)));
  DUQType* logs =
      mBuffer->GetLogs("KT2610_LE", 17, 0xA000, empty, DUQNew<RangeType>(&mBlob, 0u, 10u));
  ASSERT_TRUE(logs->isKind(DUQKind::ExceptionType));
  EXPECT_EQ(static_cast<ExceptionType*>(logs)->code(), 5u);
  EXPECT_TRUE(static_cast<ExceptionType*>(logs)->value()->isKind(DUQKind::VoidType));
  EXPECT_EQ(MessageOf(logs), "Not Available");
  EXPECT_EQ(Position(17, 0xA000, empty), 0u);
  try {
    mBuffer->Append("KT2610_LE", 17, 0xA000, empty, DUQNew<UnsignedType>(&mBlob, 1u), 1.0);
    ADD_FAILURE();
  } catch (const ZRXmsg& e) {
    EXPECT_EQ(e.Message(), "Unknown log register: KT2610_LE.17.0x0000a000");
  }
  mBuffer->Clear("KT2610_LE", 17, 0xA000, empty);
  EXPECT_FALSE(LogBuffer::IsLogRegister(empty, 0xA000));
  EXPECT_TRUE(LogBuffer::IsLogRegister(mTree, kDataLog));
  EXPECT_TRUE(LogBuffer::IsLogRegister(mTree, kEventLog));
  EXPECT_FALSE(LogBuffer::IsLogRegister(mTree, kPlainRegister));
}

TEST_F(LogBufferTest, UnconfiguredRecorderIsNeverHeld) {
  TreeSpec unlinked;
  unlinked.dataInputs = std::vector<uint32_t>(20, 0);
  IRefPtr<TranslationTree> tree = MakeTree(unlinked);
  // The second round shows that the first failure left nothing behind: the same calls fail in the
  // same way, and no half-built recorder is counted.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(MessageOf(mBuffer->GetLogs("KT2610_LE", 17, kDataLog, tree,
                                         DUQNew<RangeType>(&mBlob, 0u, 10u))),
              "Not Available");
    EXPECT_THROW(AppendData(17, 1.0, tree), ZRXmsg);
    EXPECT_EQ(mBuffer->RecorderCount(), 0u);
  }
}

TEST_F(LogBufferTest, TwoDevicesWithTheSameHandle) {
  AppendData(17, 1.0, mTree);
  AppendData(17, 2.0, mTree);
  AppendData(18, 3.0, mTree);
  EXPECT_EQ(mBuffer->RecorderCount(), 2u);
  EXPECT_EQ(Position(17, kDataLog, mTree), 2u);
  EXPECT_EQ(Position(18, kDataLog, mTree), 1u);
  // The key combines device and handle, which keeps the two logs apart. The table already has the
  // count although no pass was run.
  EXPECT_EQ(mBuffer->Position().GetPosition(MakeLogKey(18, kDataLog)), 1u);
}

TEST_F(LogBufferTest, ManyAppendsOneSavePerRecorderPerPass) {
  for (int i = 0; i < 100; ++i) {
    // The remainder spreads 100 appends over three devices: 17 gets i = 0, 3, up to 99, which
    // makes 34, and 18 and 19 get 33 each. The event log takes all 100, at distinct times so that
    // none is refused as a duplicate.
    AppendData(17 + i % 3, i, mTree);
    mBuffer->Append("KT2610_LE", 17, kEventLog, mTree, MakeEvent(&mBlob, 3, 0x10, i), i);
  }
  // The 200 appends touched four recorders, so this one pass must make four saves, one for each
  // key.
  ASSERT_TRUE(mWaits->RunPass());
  std::map<LogKey, int> saves;
  for (const auto& [key, ok] : mWaits->TakeSaves()) {
    EXPECT_TRUE(ok);
    ++saves[key];
  }
  EXPECT_EQ(saves, (std::map<LogKey, int>{{MakeLogKey(17, kDataLog), 1},
                                          {MakeLogKey(18, kDataLog), 1},
                                          {MakeLogKey(19, kDataLog), 1},
                                          {MakeLogKey(17, kEventLog), 1}}));
  // The position file followed the pass.
  LogPosition stored(Z(mDir.Path()));
  EXPECT_EQ(stored.GetPosition(MakeLogKey(17, kDataLog)), 34u);
  EXPECT_EQ(stored.GetPosition(MakeLogKey(17, kEventLog)), 100u);
}

TEST_F(LogBufferTest, OneFailingSaveDoesNotStopTheOthers) {
  AppendData(17, 1.0, mTree);
  AppendData(18, 1.0, mTree);
  ASSERT_TRUE(mWaits->RunPass());
  // Drops the saves of the first pass, which would otherwise mix with the results below.
  mWaits->TakeSaves();
  // Device 17's log directory becomes a file: its saves fail.
  const std::string directory = mDir.Sub("KT2610_LE.17");
  ASSERT_EQ(::rename(directory.c_str(), mDir.Sub("moved").c_str()), 0);
  // A regular file now has the directory's name, so no log file can be created beneath it,
  // whatever rights the test runs with.
  WriteAll(directory, "no directory");
  AppendData(17, 2.0, mTree);
  AppendData(18, 2.0, mTree);
  ASSERT_TRUE(mWaits->RunPass());
  std::map<LogKey, bool> result;
  for (const auto& [key, ok] : mWaits->TakeSaves()) result[key] = ok;
  EXPECT_EQ(result, (std::map<LogKey, bool>{{MakeLogKey(17, kDataLog), false},
                                            {MakeLogKey(18, kDataLog), true}}));
  // The failed one is tried again at the next pass, and succeeds once the file can be written.
  ASSERT_EQ(::unlink(directory.c_str()), 0);
  ASSERT_EQ(::rename(mDir.Sub("moved").c_str(), directory.c_str()), 0);
  // Nothing was appended since the failure, so device 17 is saved because its log stayed queued.
  // Device 18 was saved in the last pass and must not appear.
  ASSERT_TRUE(mWaits->RunPass());
  result.clear();
  for (const auto& [key, ok] : mWaits->TakeSaves()) result[key] = ok;
  EXPECT_EQ(result, (std::map<LogKey, bool>{{MakeLogKey(17, kDataLog), true}}));
}

TEST_F(LogBufferTest, CleanupSavesAndTheNextUseRestores) {
  for (int i = 0; i < 5; ++i) AppendData(17, i, mTree);
  mBuffer->CleanupRecorder(17, kDataLog);
  EXPECT_EQ(mBuffer->RecorderCount(), 0u);
  mBuffer->CleanupRecorder(17, kDataLog);  // nothing held: nothing to do
  // Asking for the position brings the recorder back from its files; five appends make the next
  // number 5.
  EXPECT_EQ(Position(17, kDataLog, mTree), 5u);
  // The data log's ring holds three records by default, so 2, 3 and 4 remain of 0 to 4.
  EXPECT_EQ(RecordNumbers(mBuffer->GetLogs("KT2610_LE", 17, kDataLog, mTree,
                                           DUQNew<RangeType>(&mBlob, 0u, 10u))),
            (std::vector<uint32_t>{2, 3, 4}));
  // A pass that finds its recorder removed skips it and still writes the position file.
  AppendData(17, 9, mTree);
  mBuffer->CleanupRecorder(17, kDataLog);
  ASSERT_TRUE(mWaits->RunPass());
  // CleanupRecorder had already saved the log itself, so the queued key finds no recorder and no
  // save is reported.
  EXPECT_TRUE(mWaits->TakeSaves().empty());
  EXPECT_EQ(LogPosition(Z(mDir.Path())).GetPosition(MakeLogKey(17, kDataLog)), 6u);
}

// Counts the saves of the passes that the test runs itself.
class CountingWaits : public SaveThreadWaits {
 public:
  void Saved(LogKey, bool) override { ++mSaves; }
  // A plain int is enough, because SavePass reports on the thread that calls it.
  int mSaves = 0;
};

TEST_F(LogBufferTest, ConcurrentFinderOfAClosingLogWaitsForItsSave) {
  AppendData(17, 1.0, mTree);
  const LogKey key = MakeLogKey(17, kDataLog);
  // This reference keeps the old recorder alive after the buffer drops it, so its Retired flag can
  // be read and its address cannot be reused by the new one.
  IRefPtr<BufRecorder> closing = mBuffer->FindRecorder("KT2610_LE", 17, kDataLog, mTree);
  ASSERT_TRUE(closing);
  // Taken before the closer starts, so that CleanupRecorder can mark the log closing but then
  // stops at the save, which needs this lock.
  std::unique_lock<Platform::CriticalSection> holdRecorder(closing->Lock());
  std::thread closer([&] { mBuffer->CleanupRecorder(17, kDataLog); });
  // The closer has marked the log closing once a pass of this thread skips it (a pass saves
  // a log it finds open; the recorder's lock is recursive, so this thread may save it).
  bool marked = false;
  // Polls up to 5000 times with a pause of 1 ms. One save counted means the log was still open;
  // none means that the closer has set its mark.
  for (int i = 0; i < 5000 && !marked; ++i) {
    CountingWaits counting;
    mBuffer->SavePass({key}, counting);
    marked = counting.mSaves == 0;
    if (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Without the mark the finder could still be handed the old recorder, and the wait below would
  // prove nothing.
  ASSERT_TRUE(marked);
  auto finder = std::async(std::launch::async,
                           [&] { return mBuffer->FindRecorder("KT2610_LE", 17, kDataLog, mTree); });
  // The closer cannot save while this thread holds the recorder, so the finder must wait.
  EXPECT_EQ(finder.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Must come before the join: the closer needs this lock to save, and the finder waits for the
  // closer.
  holdRecorder.unlock();
  closer.join();
  IRefPtr<BufRecorder> found = finder.get();
  ASSERT_TRUE(found);
  // The finder gets a new recorder, not the one that was just saved and retired.
  EXPECT_NE(found.Get(), closing.Get());
  EXPECT_TRUE(closing->Retired());
  std::lock_guard<Platform::CriticalSection> holdFound(found->Lock());
  EXPECT_FALSE(found->Retired());
  EXPECT_EQ(found->NextRecordNumber(), 1u);  // restored from the files the closer wrote
}

TEST_F(LogBufferTest, ClearKeepsNumbering) {
  AppendData(17, 1, mTree);
  mBuffer->Clear("KT2610_LE", 17, kDataLog, mTree);
  AppendData(17, 2, mTree);
  EXPECT_EQ(RecordNumbers(mBuffer->GetLogs("KT2610_LE", 17, kDataLog, mTree,
                                           DUQNew<RangeType>(&mBlob, 0u, 10u))),
            std::vector<uint32_t>{1});
}

// The report of the first save of a pass fails: the pass breaks off after that save.
class BreakingWaits : public ManualWaits {
 public:
  void Saved(LogKey key, bool ok) override {
    ManualWaits::Saved(key, ok);
    // The exchange returns the old value: false at the first save, which goes on to throw, and
    // true at later ones, which return normally. The base class has noted the save by then, so the
    // test can see it.
    if (mBroken.exchange(true)) return;
    ManualWaits::PassEnded();  // lets the test go on
    throw std::runtime_error("report failed");
  }

 private:
  std::atomic<bool> mBroken{false};
};

TEST(LogBufferSaveThread, ABrokenPassQueuesItsLogsAgain) {
  TempDir dir;
  auto waits = std::make_shared<BreakingWaits>();
  // The buffer is declared after the directory and so destroyed first, while its files are still
  // there.
  auto buffer = std::make_unique<LogBuffer>(Z(dir.Path()), waits);
  IRefPtr<TranslationTree> tree = MakeTree();
  RegisteredMemoryBlob blob(4096);
  for (const int32_t device : {17, 18}) {
    buffer->Append("KT2610_LE", device, kDataLog, tree, 1.0,
                   {DUQNew<Float64Type>(&blob, 1.0), DUQNew<BooleanType>(&blob, 0u)}, 0, 0, 0);
  }
  ASSERT_TRUE(waits->RunPass());
  std::set<LogKey> saved;
  for (const auto& [key, ok] : waits->TakeSaves()) saved.insert(key);
  // Either log may come first in the pass, so the test checks that one was saved and not which.
  EXPECT_EQ(saved.size(), 1u);
  // Nothing changed since, yet the next pass saves the log that the broken one left.
  ASSERT_TRUE(waits->RunPass());
  for (const auto& [key, ok] : waits->TakeSaves()) {
    EXPECT_TRUE(ok);
    saved.insert(key);
  }
  // The set joins both passes, so it does not matter whether the second one saves the first log
  // again.
  EXPECT_EQ(saved, (std::set<LogKey>{MakeLogKey(17, kDataLog), MakeLogKey(18, kDataLog)}));
}

// The save thread on a fast clock, with eight threads appending to their own and to shared
// logs and reading them.
class FastWaits : public SaveThreadWaits {
 public:
  // Returns on a wakeup or after a wait of 2, whichever comes first, so passes keep running amid
  // the appends.
  void WaitForWork(Win32::Event& wakeup, uint32_t) override { wakeup.Wait(2); }
  void Batch(Win32::Event&, uint32_t) override {}
};

TEST(LogBufferConcurrent, AppendsReadsAndSaves) {
  TempDir dir;
  auto buffer = std::make_unique<LogBuffer>(Z(dir.Path()), std::make_shared<FastWaits>());
  IRefPtr<TranslationTree> tree = MakeTree();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread allocates from its own arena, so the buffer and its recorders are what the
      // threads share.
      RegisteredMemoryBlob blob(4096);
      for (int i = 0; i < 120; ++i) {
        try {
          const int32_t own = 100 + t;
          buffer->Append("KT2610_LE", own, kDataLog, tree, i,
                         {DUQNew<Float64Type>(&blob, i), DUQNew<BooleanType>(&blob, 1u)}, 0, 0, 0);
          // All threads write the same times to this one log. The cause 0x10 + t sets their events
          // apart, since equal ones would be refused as duplicates and the total would fall short.
          buffer->Append("KT2610_LE", 1, kEventLog, tree, MakeEvent(&blob, 1, 0x10 + t, i), i);
          buffer->GetLogs("KT2610_LE", 1, kEventLog, tree, DUQNew<RangeType>(&blob, 0u, 5000u));
          buffer->GetLogs("KT2610_LE", own, kDataLog, tree, DUQNew<RangeType>(&blob, 0u, 5000u));
          // Reads the log that the next thread is writing, with thread 7 going round to device
          // 100, so a lookup can meet a log that is just being closed.
          buffer->GetLogPosition("KT2610_LE", 100 + (t + 1) % 8, kDataLog, tree,
                                 DUQNew<VoidType>(&blob));
          // True at i = 39, 79 and 119, so each own log is closed and restored in mid-run, and
          // once more after its last append.
          if (i % 40 == 39) buffer->CleanupRecorder(own, kDataLog);
        } catch (const ZRXmsg& e) {
          // Caught here because an exception that leaves a thread's function ends the whole
          // process.
          ++failures;
          ADD_FAILURE() << e.Message().Data();
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  buffer->SaveAll();
  RegisteredMemoryBlob blob(4096);
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(static_cast<UnsignedType*>(buffer->GetLogPosition("KT2610_LE", 100 + t, kDataLog,
                                                                tree, DUQNew<VoidType>(&blob)))
                  ->value(),
              120u);
  EXPECT_EQ(static_cast<UnsignedType*>(
                buffer->GetLogPosition("KT2610_LE", 1, kEventLog, tree, DUQNew<VoidType>(&blob)))
                ->value(),
            960u);
}

}  // namespace
