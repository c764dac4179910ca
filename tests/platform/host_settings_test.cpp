#include "platform/host_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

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
    std::optional<std::string> value;
  };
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
  const Case cases[] = {{"a", 17}, {"b", INT32_MIN}, {"c", -1}, {"d", -1},   {"e", -1},
                        {"f", 5},  {"g", 7},         {"h", -1}, {"none", -1}};
  for (const Case& c : cases) EXPECT_EQ(s.GetInt("N", c.key, -1), c.expected) << c.key;
}

TEST(HostSettings, ProcessWideSettingsComeFromTheVariablesFile) {
  const std::string path =
      ::testing::TempDir() + "host_settings_test_" + std::to_string(::getpid()) + ".ini";
  {
    std::ofstream out(path);
    out << "[Log]\nFile = first\n";
  }
  ASSERT_EQ(::setenv(Platform::kHostSettingsVariable, path.c_str(), 1), 0);
  EXPECT_EQ(Platform::HostSettings::DefaultPath(), path);
  Platform::ReloadHostSettings();
  const auto held = Platform::CurrentHostSettings();
  EXPECT_EQ(held->GetString("log", "file", ""), "first");

  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[Log]\nFile = second\n"));
  EXPECT_EQ(Platform::CurrentHostSettings()->GetString("Log", "File", ""), "second");
  EXPECT_EQ(held->GetString("Log", "File", ""), "first");  // a held copy stays valid

  ::unsetenv(Platform::kHostSettingsVariable);
  EXPECT_EQ(Platform::HostSettings::DefaultPath(), Platform::kDefaultHostSettingsPath);
  EXPECT_FALSE(Platform::HostSettings::FromFile(path + ".missing").Get("Log", "File"));
  std::remove(path.c_str());
}

}  // namespace
