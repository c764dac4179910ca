/*
 * Checks how the process's arguments, environment block and variables are split and held.
 * LoadProcessInfo publishes a reference-counted snapshot, CurrentProcessInfo hands it out, and
 * ReleaseProcessInfo withdraws it without taking it from existing holders.
 */
#include "tools/win32_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Win32ProcessInfo, SplitsVariablesAtTheFirstEqualsSignAfterTheFirstCharacter) {
  // The search for the separator starts at the second character. "A=b=c" therefore splits after A
  // and the rest stays in the value, while "=" alone is a name with an empty value.
  struct Case {
    const char* entry;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"PATH=/usr/bin", "PATH", "/usr/bin"},
      {"A=b=c", "A", "b=c"},
      {"=C:=C:\\work", "=C:", "C:\\work"},  // a name that begins with '=' keeps it
      {"EMPTY=", "EMPTY", ""},
      {"NOVALUE", "NOVALUE", ""},
      {"=", "=", ""},
  };
  for (const Case& c : cases) {
    ZRString name, value;
    Win32::ProcessInfo::SplitVariable(ZRString(c.entry), name, value);
    EXPECT_EQ(name.Str(), c.name) << c.entry;
    EXPECT_EQ(value.Str(), c.value) << c.entry;
  }
}

TEST(Win32ProcessInfo, VectorsFromArgumentsAndEnvironmentBlocks) {
  // A null argument becomes an empty string and keeps its place, so later arguments don't shift.
  const char* args[] = {"-a", nullptr, "b c"};
  const Win32::ProcessArguments a(3, args);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].Str(), "-a");
  EXPECT_TRUE(a[1].IsEmpty());
  EXPECT_EQ(a[2].Str(), "b c");

  struct Case {
    // The blocks contain zero bytes, so they are std::string values built with the s suffix; a
    // plain C string would end at the first zero.
    std::string block;
    std::vector<std::string> strings;
  };
  const Case cases[] = {
      {"A=1\0B=2\0\0"s, {"A=1", "B=2"}}, {"\0"s, {}}, {""s, {}},
      {"A=1\0\0C=3\0\0"s, {"A=1"}},   // the empty string ends the block
      {"A=1\0B=2"s, {"A=1", "B=2"}},  // no terminator: read to the block's end, not beyond
  };
  for (const Case& c : cases) {
    const Win32::StringVector v(c.block);
    std::vector<std::string> got;
    for (const ZRString& s : v) got.push_back(s.Str());
    EXPECT_EQ(got, c.strings);
  }
}

TEST(Win32ProcessInfo, DescribesThisProcess) {
  // The variable is set before loading so that the snapshot includes it.
  ASSERT_EQ(::setenv("KT_PROCESS_INFO_TEST", "x=y", 1), 0);
  Win32::LoadProcessInfo();
  IRefPtr<Win32::ProcessInfo> info = Win32::CurrentProcessInfo();
  ASSERT_TRUE(info);
  EXPECT_NE(info->ProgramName().Str().find("test_tools"), std::string::npos);
  EXPECT_FALSE(info->CurrentDirectory().IsEmpty());
  EXPECT_EQ(info->ArgumentCount(), static_cast<int>(info->Arguments().size()));
  // The result is a pointer, so a variable that is absent (null) differs from one that is empty.
  const ZRString* v = info->Environment("KT_PROCESS_INFO_TEST");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Str(), "x=y");
  EXPECT_EQ(info->Environment("KT_NO_SUCH_VARIABLE_HERE"), nullptr);
  Win32::ReleaseProcessInfo();
  EXPECT_FALSE(Win32::CurrentProcessInfo());
  EXPECT_EQ(info->Environment("KT_PROCESS_INFO_TEST")->Str(), "x=y");  // a holder keeps it
  ::unsetenv("KT_PROCESS_INFO_TEST");
}

}  // namespace
