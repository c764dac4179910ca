// The README's tables of the map file are what the map loader reads: every element and attribute
// it names is read, and its list of value formats is the list of names the loader accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "xlvyr/modbus/modbus_formatter.h"

namespace XLVYR {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text below the heading line, up to the next heading.
std::string Section(const std::string& readme, const std::string& heading) {
  const size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  const size_t end = readme.find("\n#", start + heading.size() + 2);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The cells of the table rows below the header that start with a name in backticks.
std::vector<std::vector<std::string>> Rows(const std::string& section) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(section);
  bool body = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("|---", 0) == 0) body = true;
    if (!body || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    for (size_t at = 1; at < line.size();) {
      const size_t bar = line.find(" |", at);
      if (bar == std::string::npos) break;
      cells.push_back(line.substr(at + 1, bar - at - 1));
      at = bar + 2;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> Quoted(const std::string& cell) {
  std::vector<std::string> names;
  const std::regex name("`([^`]+)`");
  for (std::sregex_iterator m(cell.begin(), cell.end(), name), end; m != end; ++m)
    names.push_back((*m)[1]);
  return names;
}

TEST(Readme, MapElementsAndAttributesAreReadByTheLoader) {
  const std::string loader = FileText(KT_SOURCE_DIR "/src/xlvyr/files/map_file.cpp");
  const auto rows = Rows(Section(FileText(KT_SOURCE_DIR "/README.md"), "## The device files"));
  ASSERT_FALSE(rows.empty()) << "the README holds no table of map attributes";
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 2u);
    for (const std::string& cell : {row[0], row[1]})
      for (const std::string& name : Quoted(cell))
        EXPECT_NE(std::string::npos, loader.find("\"" + name + "\"")) << name;
  }
}

TEST(Readme, FormatNamesAreTheOnesTheLoaderAccepts) {
  const auto rows = Rows(Section(FileText(KT_SOURCE_DIR "/README.md"), "### Value formats"));
  std::set<std::string> listed;
  for (const auto& row : rows)
    for (const std::string& name : Quoted(row.at(0))) listed.insert(name);
  const ModbusFormatter& formatter = ModbusFormatter::Instance();
  for (const std::string& name : listed) {
    ModbusFormatSetting setting;
    EXPECT_TRUE(formatter.ParseFormat(ZRString(name), setting)) << name;
  }
  // The names in the formatters' tables: a row's names in braces, a family row's one name.
  std::set<std::string> accepted;
  const std::string common = FileText(KT_SOURCE_DIR "/src/xlvyr/modbus/modbus_formatter.cpp");
  const std::regex commonRow(R"re(\{\d+, \{([^}]*)\}, )re"), literal("\"([^\"]+)\"");
  for (std::sregex_iterator m(common.begin(), common.end(), commonRow), end; m != end; ++m) {
    const std::string names = (*m)[1];
    for (std::sregex_iterator n(names.begin(), names.end(), literal); n != end; ++n)
      accepted.insert((*n)[1]);
  }
  const std::string family = FileText(KT_SOURCE_DIR "/src/xlvyr/modbus/kt2610_formatter.cpp");
  const std::regex familyRow(R"re(\{MBF_\w+, "([^"]+)", "MBF_)re");
  for (std::sregex_iterator m(family.begin(), family.end(), familyRow), end; m != end; ++m)
    accepted.insert((*m)[1]);
  EXPECT_GT(accepted.size(), 40u) << "the formatters' tables are no longer found";
  for (const std::string& name : accepted) {
    ModbusFormatSetting setting;
    EXPECT_TRUE(formatter.ParseFormat(ZRString(name), setting)) << name;
    EXPECT_TRUE(listed.count(name)) << name << " is not in the README's list of formats";
  }
}

}  // namespace
}  // namespace XLVYR
