/*
 * Checks how settings text is parsed, how values are read as text or integers, where the
 * process-wide settings come from and how paths with a NUL are refused. The first two tests work
 * on their own HostSettings objects. The other two change the process-wide settings, through a
 * reload from the file that the environment variable names or through a direct replacement, and
 * code under test then reads them through CurrentHostSettings.
 */
#include "platform/host_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/codepage.h"
#include "platform/com_error.h"
#include "platform/components.h"
#include "platform/host_console.h"
#include "platform/last_error.h"
#include "platform/regular_file.h"
#include "platform/syslog_client.h"
#include "platform/syslog_service.h"

namespace {

TEST(HostSettings, ParsesSectionsKeysAndComments) {
  const auto s = Platform::HostSettings::FromText(
      "# host settings\n"
      "top = before any section\n"
      "[Database]\r\n"
      "  ConnectionString =  Data Source=/var/lib/host.db ; x \r\n"
      "Timeout=30\n"
      "; comment\n"
      "no equals sign here\n"
      "=orphan value\n"
      "Timeout = 45\n"
      "Empty =\n"
      "[Directories]\n"
      "Base = /srv/host\n");
  struct Case {
    const char* section;
    const char* key;
    // An absent key gives nullopt, which keeps it apart from a key with an empty value such as
    // "Empty".
    std::optional<std::string> value;
  };
  // Blanks and a carriage return at the ends of a value are dropped, but a semicolon inside it is
  // kept: the connection string ends in "; x", while a line that begins with a semicolon is a
  // comment. Sections and keys match without regard to case.
  const Case cases[] = {
      {"", "top", "before any section"},
      {"database", "CONNECTIONSTRING", "Data Source=/var/lib/host.db ; x"},
      {"Database", "Timeout", "45"},  // the later key wins
      {"Database", "Empty", ""},
      {"Directories", "base", "/srv/host"},
      {"Directories", "Timeout", std::nullopt},
      {"Missing", "Base", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.Get(c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  EXPECT_EQ(s.GetString("Missing", "x", "fallback"), "fallback");
}

TEST(HostSettings, IntegersOutsideTheRangeOrMalformedFallBack) {
  const auto s = Platform::HostSettings::FromText(
      "[N]\na=17\nb=-2147483648\nc=2147483648\nd=12x\ne=\nf=+5\ng= 7\nh=+-5\n");
  struct Case {
    const char* key;
    int32_t expected;
  };
  // An expected -1 is the fallback. "b" is exactly INT32_MIN and is accepted; "c" is one above
  // INT32_MAX, "d" has trailing letters, "e" is empty and "h" has two signs.
  const Case cases[] = {{"a", 17}, {"b", INT32_MIN}, {"c", -1}, {"d", -1},   {"e", -1},
                        {"f", 5},  {"g", 7},         {"h", -1}, {"none", -1}};
  for (const Case& c : cases) EXPECT_EQ(s.GetInt("N", c.key, -1), c.expected) << c.key;
}

TEST(HostSettings, ProcessWideSettingsComeFromTheVariablesFile) {
  // The process id keeps test runs at the same time from sharing a file.
  const std::string path =
      ::testing::TempDir() + "host_settings_test_" + std::to_string(::getpid()) + ".ini";
  {
    // The stream closes at the end of this block, so the text is in the file before it is loaded.
    std::ofstream out(path);
    out << "[Log]\nFile = first\n";
  }
  ASSERT_EQ(::setenv(Platform::kHostSettingsVariable, path.c_str(), 1), 0);
  EXPECT_EQ(Platform::HostSettings::DefaultPath(), path);
  // Setting the variable changes the default path at once, but the current settings are read from
  // it by this reload.
  Platform::ReloadHostSettings();
  const auto held = Platform::CurrentHostSettings();
  EXPECT_EQ(held->GetString("log", "file", ""), "first");

  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[Log]\nFile = second\n"));
  EXPECT_EQ(Platform::CurrentHostSettings()->GetString("Log", "File", ""), "second");
  EXPECT_EQ(held->GetString("Log", "File", ""), "first");  // a held copy stays valid

  ::unsetenv(Platform::kHostSettingsVariable);
  EXPECT_EQ(Platform::HostSettings::DefaultPath(), Platform::kDefaultHostSettingsPath);
  // A missing file yields settings without the key instead of an error.
  EXPECT_FALSE(Platform::HostSettings::FromFile(path + ".missing").Get("Log", "File"));
  std::remove(path.c_str());
}

// A value with a NUL would name another file than the one written: files and the event-log
// socket refuse it with a reason and nothing is created under the shorter name.
TEST(HostSettings, ValueWithANulIsRefusedAsAPath) {
  // mkdtemp writes the final name over the X characters, so it needs a buffer that can be changed.
  std::string pattern = ::testing::TempDir() + "/kt_nul_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  using namespace std::string_literals;
  // The s suffix keeps the literal's full length; as plain C strings the pieces would end at the
  // NUL. Cut there, the first path would name "nul" in the directory and the second "sys".
  const std::string text = "[HostLogConsole]\nFile = "s + dir +
                           "/nul\0byte\n[SystemLog]\nFile = "s + dir + "/sys\0log\n"s;
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(text));
  EXPECT_EQ(Platform::CurrentHostSettings()->GetString("HostLogConsole", "File", ""),
            dir + "/nul\0byte"s);
  // Turns a raised ComError into its description, so that a call which wrongly succeeds shows up
  // as "no failure".
  auto failure = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const Platform::ComError& e) {
      return Platform::Utf16ToUtf8(e.Description());
    }
    return "no failure";
  };
  Platform::EnsureDefaultHostLogConsole();
  const std::string console =
      failure([] { Platform::CreateComponent(Platform::kHostLogConsoleProgId); });
  EXPECT_NE(console.find("the name holds a NUL character"), std::string::npos) << console;
  Platform::EnsureDefaultSystemLogService();
  // Creation and the first message are both inside the call, so a refusal at either step is
  // caught.
  const std::string log = failure([] {
    Platform::CreateComponentAs<Platform::SystemLogService>(Platform::kSystemLogServiceProgId)
        ->LogMessage(6, u"S", 0, u"t", u"", u"");
  });
  EXPECT_NE(log.find("the name holds a NUL character"), std::string::npos) << log;
  // The shortened names must not exist, which shows that no cut path reached the file system.
  EXPECT_NE(::access((dir + "/nul").c_str(), F_OK), 0);
  EXPECT_NE(::access((dir + "/sys").c_str(), F_OK), 0);
  std::string reason;
  EXPECT_EQ(Platform::OpenRegularFile(dir + "/a\0b"s, O_RDONLY, reason), -1);
  EXPECT_EQ(reason, "the name holds a NUL character");
  Platform::SyslogClient client;
  EXPECT_FALSE(client.Open("/dev/log\0x"s));
  EXPECT_EQ(Platform::GetLastError(), Platform::kErrorInvalidName);
  // Empty settings replace the ones with the bad paths, so that later tests in this process do not
  // meet them.
  Platform::ReplaceHostSettings(Platform::HostSettings());
  ::rmdir(dir.c_str());
}

}  // namespace
