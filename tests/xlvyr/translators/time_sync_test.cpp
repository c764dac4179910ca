/*
 * Checks when a device's clock is due to be set and what is logged about it. The schedule is a
 * single atomic time per device: a check compares it with the current time, and a claiming check
 * moves it so that no other request sends the same write. Writes are kept away from five-minute
 * boundaries, and the caller passes in whether the time is near one.
 */
#include "xlvyr/translators/time_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xlvyr/translators/device_sync.h"

namespace XLVYR {
namespace {

// 2024-03-21 10:00:00 UTC.
constexpr int64_t k10h = 1711015200;

// Minutes may go past 59 and run into the next hour: At(70, 0) is 11:10:00.
double At(int minute, int second) {
  return static_cast<double>(k10h + minute * 60 + second);
}

TEST(TimeSyncSchedule, IntervalFromSettingAndMap) {
  // With 0x01000000 set, the low part of the setting counts whatever the map says: 0x0E10 = 3600.
  // A plain 3600 leaves the choice to the map: 0 means no sync, 30 and 900 are used as they are,
  // and 1 and 29 are too short and give 3600.
  struct Case {
    uint32_t setting, map;
    int64_t want;
  } cases[] = {{0, 900, 0},      {0x01000E10, 0, 3600}, {0x01000E10, 900, 3600},
               {3600, 0, 0},     {3600, 900, 900},      {3600, 1, 3600},
               {3600, 29, 3600}, {3600, 30, 30},        {0x80000000, 900, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(c.want, GetTimeSyncInterval(c.setting, c.map)) << c.setting << " " << c.map;
}

TEST(TimeSyncSchedule, FiveMinuteBoundaries) {
  // Near means from 75 seconds before a boundary up to, but not including, 75 seconds after it:
  // 3:45 and 6:14 are near 5:00, 3:44 and 6:15 are not.
  struct Case {
    int minute, second;
    bool near;
  } cases[] = {{0, 0, true},   {0, 40, true},   {1, 14, true},   {1, 15, false},
               {3, 44, false}, {3, 45, true},   {6, 14, true},   {6, 15, false},
               {55, 0, true},  {56, 15, false}, {58, 44, false}, {58, 45, true},
               {59, 59, true}, {32, 30, false}, {28, 45, true},  {31, 14, true}};
  for (const Case& c : cases)
    EXPECT_EQ(c.near, IsNearFiveMinuteBoundary(At(c.minute, c.second)))
        << c.minute << ":" << c.second;
  EXPECT_TRUE(IsNearFiveMinuteBoundary(At(6, 14) + 0.999));
}

bool Due(std::atomic<int64_t>& last, int64_t interval, double now, bool claim) {
  return IsTimeSyncDue(last, interval, now, claim, IsNearFiveMinuteBoundary(now));
}

// The first check at which the write is due, checking once a second from start; -1 when none
// before end. Checks claim the write.
int64_t FirstDue(std::atomic<int64_t>& last, int64_t interval, double start, double end) {
  for (double t = start; t <= end; t += 1.0) {
    if (Due(last, interval, t, true)) return static_cast<int64_t>(t) - k10h;
  }
  return -1;
}

TEST(TimeSyncSchedule, FirstWriteAvoidsTheBoundary) {
  // Due after 10:05:40, put off in 15-second steps while near 10:05, sent after 10:06:15.
  std::atomic<int64_t> last{0};
  const int64_t due = FirstDue(last, 3600, At(0, 40), At(10, 0));
  // The 16 seconds allow for one 15-second postponement and the one-second step of the checks.
  EXPECT_GT(due, 6 * 60 + 15);
  EXPECT_LE(due, 6 * 60 + 15 + 16);
  EXPECT_EQ(k10h + due, last.load());  // claimed
  EXPECT_FALSE(Due(last, 3600, k10h + due, true));

  // An interval below 300 s: the first write one interval after the first check.
  std::atomic<int64_t> shortLast{0};
  // 61 and not 60, because a write is due only when more than the interval has passed.
  EXPECT_EQ(2 * 60 + 61, FirstDue(shortLast, 60, At(2, 0), At(4, 0)));
}

TEST(TimeSyncSchedule, PostponedAcrossTheHour) {
  // The write is already overdue at 10:59:30 but too near 11:00, so it has to wait until 11:01:15.
  std::atomic<int64_t> last{static_cast<int64_t>(At(59, 30)) - 3601};
  const int64_t due = FirstDue(last, 3600, At(59, 30), At(70, 0));
  EXPECT_GE(due, 61 * 60 + 15);
  EXPECT_LE(due, 61 * 60 + 15 + 16);
}

TEST(TimeSyncSchedule, RetriesAndClockSetBack) {
  // The values fit a quarter of the interval held between 30 and 300 seconds: 900 becomes 300, 15
  // becomes 30, and 100 stays.
  EXPECT_EQ(300, TimeSyncRetryDelay(3600));
  EXPECT_EQ(30, TimeSyncRetryDelay(60));
  EXPECT_EQ(100, TimeSyncRetryDelay(400));

  std::atomic<int64_t> last{0};
  // A delay of 300 makes the write due after 22:30 + 5:00, so 27:30 is still too early. A delay of
  // 0 stores the current time, which means a full interval.
  ScheduleTimeSync(last, 3600, 300, At(22, 30));
  EXPECT_FALSE(Due(last, 3600, At(27, 30), true));
  EXPECT_TRUE(Due(last, 3600, At(27, 31), true));
  ScheduleTimeSync(last, 3600, 0, At(22, 30));
  EXPECT_EQ(static_cast<int64_t>(At(22, 30)), last.load());

  // The host clock went back more than half an interval: due at the next check.
  last = static_cast<int64_t>(At(22, 30)) + 1800;
  EXPECT_FALSE(Due(last, 3600, At(22, 30), true));
  EXPECT_TRUE(Due(last, 3600, At(22, 31), true));
  last = static_cast<int64_t>(At(22, 30)) + 1799;
  EXPECT_FALSE(Due(last, 3600, At(22, 30), true));

  // No interval: never due, nothing changes.
  last = 5;
  EXPECT_FALSE(Due(last, 0, At(22, 30), true));
  EXPECT_EQ(5, last.load());
}

TEST(TimeSyncSchedule, AnUnclaimedDueWriteStaysDue) {
  std::atomic<int64_t> last{static_cast<int64_t>(At(22, 30)) - 4000};
  // A check without a claim leaves the stored time alone, so the next one is due as well; the
  // claim then ends it.
  EXPECT_TRUE(Due(last, 3600, At(22, 30), false));
  EXPECT_TRUE(Due(last, 3600, At(22, 30), true));
  EXPECT_FALSE(Due(last, 3600, At(22, 30), true));
}

TEST(TimeSyncScheduleConcurrent, OneOfManyRequestsClaimsTheWrite) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int64_t> last{static_cast<int64_t>(At(22, 30)) - 4000};
    std::atomic<int> ready{0}, claimed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        // Each thread waits until all eight have arrived, so that their claims really compete.
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        if (Due(last, 3600, At(22, 30), true)) ++claimed;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(1, claimed.load()) << round;
  }
}

struct LoggedLine {
  std::string text, source, origin;
  int severity = 0;
  int32_t number = 0;
};
// Record has no context argument, so it passes the line to the test through this global, which
// holds only the latest one.
LoggedLine gLogged;

Platform::HRESULT Record(const SLMessage& m, int severity, const ZRString& source, int32_t number,
                         const ZRString& origin, const ZRString&) {
  gLogged = {m.Text().Str(), source.Str(), origin.Str(), severity, number};
  return 0;
}

TEST(TimeSyncSchedule, LogLineWithoutADatabaseRecord) {
  // No record exists for this device, so the fixed names stand in for device and site. The lines
  // for sent and not sent share number 102 and differ in severity, 5 against 50.
  LogTimeSync(987654, Record);
  EXPECT_EQ("TimeSyncing 'DeviceName'", gLogged.text);
  EXPECT_EQ("SiteName", gLogged.source);
  EXPECT_EQ(5, gLogged.severity);
  EXPECT_EQ(102, gLogged.number);
  EXPECT_EQ("TORVANE", gLogged.origin);
  LogTimeSyncNotSent(987654, ZRString("too long"), Record);
  EXPECT_EQ("TimeSyncing 'DeviceName' not sent: too long", gLogged.text);
  EXPECT_EQ(50, gLogged.severity);
  EXPECT_EQ(102, gLogged.number);
}

TEST(DeviceSyncRecord, OneRecordPerDeviceForTheProcess) {
  DeviceSyncRecord* a = GetDeviceSyncRecord(7);
  ASSERT_NE(nullptr, a);
  // The same pointer has to come back for the same device, since requests can share its schedule
  // only through one record.
  EXPECT_EQ(a, GetDeviceSyncRecord(7));
  EXPECT_NE(a, GetDeviceSyncRecord(8));
}

}  // namespace
}  // namespace XLVYR
