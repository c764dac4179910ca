/*
 * Sends event-log entries to a local datagram socket owned by the test and checks their priority,
 * node name, process id and text. The fixture points the settings at that socket and supplies a
 * fixed node name, so only the time stamp varies and is cut off before comparing. The last test
 * checks that a log which cannot be reached is reported to the caller.
 */
#include "tools/eventlog.h"
#include "tools/syslog.h"

#include <gtest/gtest.h>

#include "platform/host_settings.h"
#include "syslog_fakes.h"
#include "tools/zrxmsg.h"

namespace {

using diagtest::EventSocket;

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSystemLogState();  // the node name is fetched anew
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText("[EventLog]\nSocket=" + events.Path() + "\n"));
  }
  EventSocket events;
  Platform::ScopedComponentOverride node{
      Platform::kDatabaseSettingsProgId,
      [] { return std::make_shared<diagtest::FakeNodeName>(u"NODE7"); }};
};

// What an entry carries after its time stamp.
std::string Body(const std::string& datagram) {
  // When the tag is missing the whole datagram is returned, so a failed comparison shows what
  // arrived.
  const size_t tag = datagram.find("NODE7[");
  return tag == std::string::npos ? datagram : datagram.substr(tag);
}

TEST_F(EventLogTest, EntryTextsAndTypes) {
  struct Case {
    int type, severity;
    const char* source;
    const char* reason;
    const char* priority;
    const char* text;
  } cases[] = {
      {1, 254, "S", "R", "<11>", "S: R"},
      {1, 255, "S", "R", "<11>", "CRITICAL ERROR: S: R"},
      {2, 5, "S", "", "<12>", "S: "},
      {1, 0x100FF, "S", "R", "<11>", "CRITICAL ERROR: S: R"},  // low 16 bits count
      {2, 1, "S", "caf\xE9", "<12>", "S: caf\xC3\xA9"},        // UTF-8 on the wire
  };
  const std::string pid = std::to_string(::getpid());
  // The priority is facility 1 times 8 plus the syslog severity: 8 + 3 = 11 for type 1, 8 + 4 = 12
  // for type 2. 0x100FF keeps 0xFF = 255 in its low 16 bits, which adds the critical prefix that
  // 254 does not get.
  for (const auto& c : cases) {
    ASSERT_TRUE(ReportToEventLog(c.type, c.severity, c.source, c.reason));
    // One datagram is expected on each pass, so reading must also clear what has arrived.
    const auto got = events.Received();
    ASSERT_EQ(1u, got.size()) << c.text;
    EXPECT_EQ(0u, got[0].rfind(c.priority, 0)) << got[0];
    EXPECT_EQ("NODE7[" + pid + "]: " + c.text, Body(got[0]));
  }
}

TEST_F(EventLogTest, UnreachableLogGivesFalse) {
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[EventLog]\nSocket=" + events.Path() + ".missing\n"));
  EXPECT_FALSE(WriteEventLog(1, "lost"));
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[EventLog]\nSocket=\n"));
  EXPECT_FALSE(WriteEventLog(1, "lost"));
  EXPECT_THROW(ZREventLogWriter("remote-server"), W32Xmsg);
  EXPECT_TRUE(events.Received().empty());
}

}  // namespace
