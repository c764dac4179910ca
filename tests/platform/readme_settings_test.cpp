// Every host settings key and every environment variable that the code reads is named in the
// README's tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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

TEST(Readme, NamesEveryEnvironmentVariableTheCodeReads) {
  const std::string readme = FileText(KT_SOURCE_DIR "/README.md");
  ASSERT_FALSE(readme.empty());
  // getenv of a literal name, or of a constant whose name-and-text line lies in the sources.
  const std::regex literal(R"re(getenv\(\s*"([^"]+)"\s*\))re");
  const std::regex named(R"re(getenv\(\s*(?:\w+::)*(k\w+)\s*\))re");
  const std::regex constant(R"re((k\w+) = "([^"]+)")re");
  std::set<std::string> names, constants;
  std::map<std::string, std::string> texts;
  for (const char* dir : {"/src", "/host", "/simmeter"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(KT_SOURCE_DIR) + dir)) {
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string text = FileText(entry.path());
      for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m)
        names.insert((*m)[1]);
      for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m)
        constants.insert((*m)[1]);
      for (std::sregex_iterator m(text.begin(), text.end(), constant), end; m != end; ++m)
        texts[(*m)[1]] = (*m)[2];
    }
  }
  for (const std::string& c : constants) {
    ASSERT_TRUE(texts.count(c)) << "the text of " << c << " is not found in the sources";
    names.insert(texts[c]);
  }
  EXPECT_TRUE(names.count("KT2610_HOST_SETTINGS")) << "the look-ups are no longer found";
  for (const std::string& name : names) {
    // A row of the table: "| `NAME` | ..."
    EXPECT_NE(std::string::npos, readme.find("\n| `" + name + "` |")) << name;
  }
}

}  // namespace
