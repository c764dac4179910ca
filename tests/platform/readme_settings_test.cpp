// Every host settings key that the code reads is named in the README's table of settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Readme, NamesEveryHostSettingTheCodeReads) {
  const std::string readme = FileText(KT_SOURCE_DIR "/README.md");
  ASSERT_FALSE(readme.empty());
  // Look-ups of a section and a key, and the locale keys of the [intl] section.
  const std::regex lookUp(
      R"re(CurrentHostSettings\(\)->(?:Get|GetString|GetInt)\(\s*"([^"]+)",\s*"([^"]+)")re");
  const std::regex intl(R"re(GetIntlProfile(?:String|Int)\("([^"]+)")re");
  const std::regex locale(R"re(LocaleNumber\("([^"]+)")re");
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KT_SOURCE_DIR "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string text = FileText(entry.path());
    for (std::sregex_iterator m(text.begin(), text.end(), lookUp), end; m != end; ++m)
      keys.insert({(*m)[1], (*m)[2]});
    for (const std::regex* r : {&intl, &locale})
      for (std::sregex_iterator m(text.begin(), text.end(), *r), end; m != end; ++m)
        keys.insert({"intl", (*m)[1]});
  }
  EXPECT_GT(keys.size(), 10u) << "the look-ups are no longer found in the sources";
  for (const auto& [section, key] : keys) {
    // A row of the table: "| `[Section]` | ... `Key` ..."
    const std::regex row("\\| `\\[" + section + "\\]` \\|[^\\n]*`" + key + "`");
    EXPECT_TRUE(std::regex_search(readme, row)) << "[" << section << "] " << key;
  }
}

}  // namespace
