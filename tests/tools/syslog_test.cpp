/*
 * Drives WriteSystemLog end to end and checks the places a message can reach: the local stream,
 * the system-log component and the event-log socket. The fixture replaces each of these, and the
 * clock, with something a test can read or make fail. A Local message stops at the stream, while a
 * Logged one also goes to the component. When a step fails, the failure handler adds its own local
 * line and an entry may go to the socket. The remaining tests cover severity words, blank
 * replacement, the node name and the notification command.
 */
#include "tools/syslog.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "syslog_fakes.h"
#include "tools/clock.h"
#include "tools/timetext.h"

namespace {

using diagtest::EventSocket;
using diagtest::ServiceLog;

// 2026-12-18 14:05:09.250 UTC.
constexpr double kFixedTime = 1797602709.25;

// State inside the logger is global, so SetUp resets it and points it at this fixture's members,
// and TearDown detaches the stream, handler and clock before those members are destroyed.
class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test left behind; the tests on first failures depend on starting
    // fresh.
    ResetSystemLogState();
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText("[EventLog]\nSocket=" + events.Path() + "\n"));
    previousClock = InstallTimeSource(&clock);
    SetSystemLogLocalStream(&local);
    SetSystemLogFailureHandler(SystemLogFailure);
  }
  void TearDown() override {
    SetSystemLogLocalStream(nullptr);
    SetSystemLogFailureHandler(nullptr);
    InstallTimeSource(previousClock);
  }
  // Returns the lines written since the last call and empties the stream, so each check sees only
  // its own output.
  std::string TakeLocal() {
    std::string s = local.str();
    local.str("");
    return s;
  }

  EventSocket events;
  ServiceLog service;
  std::ostringstream local;
  ManualTimeSource clock{1000, kFixedTime};
  TimeSource* previousClock = nullptr;
  // Declared after `service` because its factory holds a reference to it: members are destroyed in
  // reverse order, so the override goes first.
  Platform::ScopedComponentOverride serviceFake{Platform::kSystemLogServiceProgId,
                                                diagtest::SystemLogFactory(service)};
  Platform::ScopedComponentOverride nodeFake{
      Platform::kDatabaseSettingsProgId,
      [] { return std::make_shared<diagtest::FakeNodeName>(u"NODE.A.B"); }};
  Platform::ScopedComponentOverride zoneFake{Platform::kTimeZoneServiceProgId,
                                             [] { return std::make_shared<diagtest::UtcZone>(); }};
};

// Tab, bar, newline, carriage return and backspace each become one blank. The severity word is
// padded to ten characters and followed by a space, and an empty extra field still leaves its
// separator, hence two spaces before the first date and one on each side of EXTRA.
TEST_F(SystemLogTest, LocalLineLayout) {
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Local("a\tb|c"), 128, "SRC", 100, "", ""));
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Local("x\ny\rz\bw %d", 5), 6, "SRC", 100, "", "EXTRA"));
  EXPECT_EQ(
      "[ERROR:     SRC  12/18/2026 02:05:09.250 PM a b c]\n"
      "[INFO:      SRC EXTRA 12/18/2026 02:05:09.250 PM x y z w 5]\n",
      TakeLocal());
  EXPECT_EQ(0, service.created);  // a local message never creates the component
  EXPECT_TRUE(events.Received().empty());
}

// The bar is blanked for the component as well, while severity, source and number pass through
// unchanged. A given origin is used as it stands; an empty one becomes the node name with its
// first dot removed, NODE.A.B to NODEA.B. Both messages also leave a local line.
TEST_F(SystemLogTest, ServiceGetsCleanedTextAndOrigin) {
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Logged("t|1"), 191, "SRC", 100, "", ""));
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Logged("t2"), 5, "SITE", 102, "Unknown", ""));
  ASSERT_EQ(2u, service.calls.size());
  EXPECT_EQ(191, service.calls[0].severity);
  EXPECT_EQ(u"SRC", service.calls[0].source);
  EXPECT_EQ(100, service.calls[0].number);
  EXPECT_EQ(u"t 1", service.calls[0].text);
  EXPECT_EQ(u"NODEA.B", service.calls[0].origin);  // empty origin: the node name
  EXPECT_EQ(u"Unknown", service.calls[1].origin);
  const std::string lines = local.str();
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(), '\n'));
}

// The limit applies to the formatted text, not to each argument: 1990 characters from the first
// leave room for 8 of the second, so "89" is lost.
TEST_F(SystemLogTest, TextIsCutAt1998Characters) {
  const SLMessage m = SLMessage::Logged("%s%s", std::string(1990, 'x').c_str(), "0123456789");
  EXPECT_EQ(std::string(1990, 'x') + "01234567", m.Text().Str());
  EXPECT_EQ(SLMessage::kLocalAndService, m.Destination());
  EXPECT_EQ(SLMessage::kLocalOnly, SLMessage::Local("x").Destination());
}

// Each band is tested at both edges. The last rows show the severity taken as 16 bits: 65536
// counts as 0 and -1 as 65535.
TEST(SeverityWord, Bands) {
  struct Case {
    int severity;
    const char* word;
  } cases[] = {{0, "DIAG:     "},     {5, "DIAG:     "},     {6, "INFO:     "},
               {25, "INFO:     "},    {26, "WARNING:  "},    {127, "WARNING:  "},
               {128, "ERROR:    "},   {254, "ERROR:    "},   {255, "CRITICAL: "},
               {65535, "CRITICAL: "}, {65536, "DIAG:     "}, {-1, "CRITICAL: "}};
  for (const auto& c : cases) EXPECT_STREQ(c.word, SeverityWord(c.severity)) << c.severity;
}

// A match of any length gives a single blank: "abbb" and "ab" become one each. Text without a
// match stays as it was.
TEST(ReplaceMatches, EachMatchBecomesOneBlank) {
  ZRString text("xabbbyab");
  ReplaceMatches(std::regex("ab+"), text);
  EXPECT_EQ(text, "x y ");
  ZRString none("plain");
  ReplaceMatches(std::regex("[\n|\t]"), none);
  EXPECT_EQ(none, "plain");
}

// A run of failures leaves one event-log entry, made by its first failure, though every failing
// call still returns the error. m1 is reported, m2 is not, m3 succeeds and ends the run, so m4 is
// reported again.
TEST_F(SystemLogTest, EventLogOnFirstFailureAndAfterServiceWorked) {
  service.answer = Platform::kHrFail;
  const Platform::HRESULT first = WriteSystemLog(SLMessage::Logged("m1"), 191, "SRC", 100, "", "");
  EXPECT_EQ(Platform::kHrFail, first);
  auto entries = events.Received();
  ASSERT_EQ(1u, entries.size());
  EXPECT_NE(std::string::npos, entries[0].find("]: SRC: "));
  // rfind from position 0 tests for a prefix. The number is the syslog priority, facility times 8
  // plus level: 8 + 3 is a user-level error, and 8 + 4 further down a warning.
  EXPECT_EQ(0u, entries[0].rfind("<11>", 0));

  // Failure handler's line follows the message's own line.
  const std::string lines = TakeLocal();
  EXPECT_NE(std::string::npos, lines.find("PM m1]\n[ERROR:     SRC  12/18/2026 02:05:09.250 PM "
                                          "Unable to write to the System Log. Reason: "))
      << lines;

  EXPECT_EQ(Platform::kHrFail, WriteSystemLog(SLMessage::Logged("m2"), 5, "SRC", 100, "", ""));
  EXPECT_TRUE(events.Received().empty());

  service.answer = 0;
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Logged("m3"), 5, "SRC", 100, "", ""));
  service.answer = Platform::kHrFail;
  EXPECT_EQ(Platform::kHrFail, WriteSystemLog(SLMessage::Logged("m4"), 5, "SRC", 100, "", ""));
  entries = events.Received();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(0u, entries[0].rfind("<12>", 0));  // a warning below severity 128
}

// Here the component cannot even be created. The factory's exception does not leave
// WriteSystemLog; its code comes back as the result and its text goes into the entry, which
// severity 255 marks as critical.
TEST_F(SystemLogTest, MissingServiceGoesToEventLogWithComText) {
  Platform::ScopedComponentOverride missing(
      Platform::kSystemLogServiceProgId, []() -> Platform::ComponentPtr {
        throw Platform::ComError(Platform::kHrInvalidClassString);
      });
  EXPECT_EQ(Platform::kHrInvalidClassString,
            WriteSystemLog(SLMessage::Logged("m"), 255, "SRC", 100, "", ""));
  const auto entries = events.Received();
  ASSERT_EQ(1u, entries.size());
  EXPECT_NE(std::string::npos, entries[0].find("]: CRITICAL ERROR: SRC: Invalid class string"))
      << entries[0];
}

// A stream whose every write fails loudly.
class FailingBuf : public std::streambuf {
 protected:
  // No buffer is ever set, so each character put lands here, and returning eof makes the stream
  // set badbit. With exceptions enabled for that bit, the write throws.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

int gHandlerCalls = 0;
// Counts, then does the real handler's work, so that the handler's own line meets the same broken
// stream and would show up as a second call if failures nested.
void CountingHandler(const ZRString& source, const ZRString& reason) {
  ++gHandlerCalls;
  SystemLogFailure(source, reason);
}

// The local line is written first and fails, yet the component still gets the message. The result
// is the local failure although the component answered 0.
TEST_F(SystemLogTest, FailingLocalLineStillReachesServiceWithoutRecursion) {
  FailingBuf buf;
  std::ostream broken(&buf);
  broken.exceptions(std::ios::badbit);
  SetSystemLogLocalStream(&broken);
  SetSystemLogFailureHandler(CountingHandler);
  EXPECT_EQ(Platform::kHrFail, WriteSystemLog(SLMessage::Logged("m"), 128, "SRC", 100, "", ""));
  EXPECT_EQ(1, gHandlerCalls);  // the handler's own failing line does not call it again
  ASSERT_EQ(1u, service.calls.size());
  EXPECT_EQ(u"m", service.calls[0].text);
}

TEST_F(SystemLogTest, FailingZoneServiceShowsUnknownTime) {
  Platform::ScopedComponentOverride failing(
      Platform::kTimeZoneServiceProgId, [] { return std::make_shared<diagtest::UtcZone>(true); });
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Local("m"), 5, "SRC", 100, "", ""));
  EXPECT_EQ("[DIAG:      SRC  ??1797602709.25 ??1797602709.25 m]\n", TakeLocal());
  EXPECT_TRUE(events.Received().empty());  // the line did not fail
}

// Only the first dot goes, a lone dot stays, and a failing component gives "Unknown". The empty
// answer must remain the last row: the check after the loop needs an empty stored name to show
// that it is asked for again.
TEST(NodeName, FetchRules) {
  struct Case {
    const char16_t* answer;
    bool fail;
    const char* want;
  } cases[] = {
      {u"NODE.A.B", false, "NODEA.B"}, {u".", false, "."}, {u"plain", false, "plain"},
      {u"", true, "Unknown"},          {u"", false, ""},
  };
  for (const auto& c : cases) {
    Platform::ScopedComponentOverride fake(
        Platform::kDatabaseSettingsProgId, [&c]() -> Platform::ComponentPtr {
          if (c.fail) throw Platform::ComError(Platform::kHrFail);
          return std::make_shared<diagtest::FakeNodeName>(c.answer);
        });
    FetchNodeName();
    EXPECT_EQ(SystemLogNodeName(), c.want) << c.want;
  }
  // An empty answer is asked again on the next use.
  Platform::ScopedComponentOverride later(Platform::kDatabaseSettingsProgId, [] {
    return std::make_shared<diagtest::FakeNodeName>(u"LATER");
  });
  EXPECT_EQ(SystemLogNodeName(), "LATER");
}

// The command runs in a process of its own and may finish after WriteSystemLog returns, so this
// polls for up to 500 x 10 ms, about 5 seconds.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double gMonotonic = 0;
double FakeMonotonic() {
  return gMonotonic;
}

// The marker's name holds the process id and any old file is removed first, so only this run's
// command can create it.
TEST_F(SystemLogTest, NotificationCommandForCriticalMessages) {
  SetNotificationClock(FakeMonotonic);
  gMonotonic = 0;
  const std::string marker = ::testing::TempDir() + "notify_" + std::to_string(::getpid());
  ::unlink(marker.c_str());
  ::setenv("ZRL_SYSLOG_NOTIFY", ("touch " + marker).c_str(), 1);
  WriteSystemLog(SLMessage::Local("below"), 254, "SRC", 100, "", "");
  WriteSystemLog(SLMessage::Local("critical"), 255, "SRC", 100, "", "");
  EXPECT_TRUE(WaitForFile(marker));
  ::unlink(marker.c_str());

  ::setenv("ZRL_SYSLOG_NOTIFY", "no-such-program-here --flag", 1);
  // Moves past the interval, since the start just made would otherwise hold this one back.
  gMonotonic += kNotificationIntervalSeconds;
  // A command that cannot be started is reported to the event log but does not make the write
  // fail.
  EXPECT_EQ(0, WriteSystemLog(SLMessage::Local("critical"), 255, "SRC", 100, "", ""));
  const auto entries = events.Received();
  ASSERT_EQ(1u, entries.size());
  EXPECT_NE(std::string::npos,
            entries[0].find("]: Unable to spawn 'no-such-program-here --flag'. Reason: "))
      << entries[0];
  ::unsetenv("ZRL_SYSLOG_NOTIFY");
  // Moves on again, so that the silence below comes from the unset variable and not from the
  // interval.
  gMonotonic += kNotificationIntervalSeconds;
  WriteSystemLog(SLMessage::Local("critical"), 255, "SRC", 100, "", "");
  EXPECT_TRUE(events.Received().empty());
  SetNotificationClock(nullptr);
}

// A client can cause critical messages at will: the command starts at most once a minute, and
// the next one that starts says how many were left out.
TEST_F(SystemLogTest, NotificationCommandStartsAtMostOncePerMinute) {
  SetNotificationClock(FakeMonotonic);
  // A program that cannot start leaves one event-log entry for every start.
  ::setenv("ZRL_SYSLOG_NOTIFY", "no-such-program-here", 1);
  // The minute runs from the last start, not from the last message. After 1000, the messages at
  // 1010 and 1059.9 are held back and 1060, exactly 60 later, starts and reports 2. Then 1061 is
  // held back and 1200 reports 1. That start clears the count, so 1300 starts with nothing to
  // report.
  const struct {
    double at;
    size_t starts;
    const char* leftOutLine;
  } steps[] = {
      {1000, 1, nullptr},   {1010, 0, nullptr},
      {1059.9, 0, nullptr}, {1060, 1, "Notification command started; 2 critical messages left out"},
      {1061, 0, nullptr},   {1200, 1, "Notification command started; 1 critical messages left out"},
      {1300, 1, nullptr}};
  for (const auto& step : steps) {
    gMonotonic = step.at;
    TakeLocal();
    WriteSystemLog(SLMessage::Local("critical"), 255, "SRC", 100, "", "");
    EXPECT_EQ(step.starts, events.Received().size()) << step.at;
    const std::string lines = TakeLocal();
    if (step.leftOutLine) {
      EXPECT_NE(std::string::npos, lines.find(step.leftOutLine)) << step.at << ": " << lines;
    } else {
      EXPECT_EQ(std::string::npos, lines.find("left out")) << step.at << ": " << lines;
    }
  }
  ::unsetenv("ZRL_SYSLOG_NOTIFY");
  SetNotificationClock(nullptr);
}

// If two threads' output mixed, some line would lose its opening or closing bracket or the count
// would differ from 4 x 50 = 200. The component must have received the same number. Both are read
// after the joins, when no writer is left.
TEST_F(SystemLogTest, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 4, kMessages = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i) {
        WriteSystemLog(SLMessage::Logged("thread %d message %d", t, i), 5, "SRC", 100, "", "");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(local.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ('[', line.front());
    EXPECT_EQ(']', line.back());
  }
  EXPECT_EQ(kThreads * kMessages, count);
  EXPECT_EQ(size_t{kThreads * kMessages}, service.calls.size());
}

}  // namespace
