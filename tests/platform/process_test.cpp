/*
 * Checks how a command line is split into arguments, how a program is started from one and what
 * the process reports about itself. StartProcess returns without waiting for the child's work, so
 * the tests have the child create a file and watch for it with AppearsWithin. Failed starts are
 * judged by the false result and the last error.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/last_error.h"

namespace {

namespace fs = std::filesystem;

TEST(Process, SplitsCommandLines) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  // Quotes group characters and are removed, also in the middle of a word: a"b c"d becomes the one
  // argument ab cd. An empty pair gives an empty argument, a backslash keeps the quote after it,
  // and a missing closing quote ends with the line.
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"notify", {"notify"}},
      {"  notify  -a\tb ", {"notify", "-a", "b"}},
      {"\"/opt/my tools/notify\" \"two words\"", {"/opt/my tools/notify", "two words"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"empty \"\" arg", {"empty", "", "arg"}},
      {"a\"b c\"d", {"ab cd"}},
      {"unterminated \"quote here", {"unterminated", "quote here"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Platform::SplitCommandLine(c.line), c.args) << c.line;
}

// Bounded wait for a file that a child process creates.
bool AppearsWithin(const fs::path& p, std::chrono::milliseconds limit) {
  // The steady clock keeps the limit right when the system time is changed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a file that appeared during the final sleep.
  return fs::exists(p);
}

TEST(Process, StartsWithoutAShell) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("kt_process_test_" + std::to_string(::getpid()));
  // Removes what an earlier run with the same process id may have left.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Through a shell this would create "x" and run a second command.
  const std::string line = "touch \"" + (dir / "x;touch").string() + "\"";
  ASSERT_TRUE(Platform::StartProcess(line));
  EXPECT_TRUE(AppearsWithin(dir / "x;touch", std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(dir / "x"));
  fs::remove_all(dir);
}

TEST(Process, ChildInheritsNoOtherDescriptors) {
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("kt_process_fd_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A plain exec would pass this descriptor on, so its absence in the child is the work of
  // StartProcess.
  const int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(fd, 3);
  // The shell creates one file or the other, so the test waits for a definite answer and does not
  // take silence for success.
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd) + " && touch " +
                            (dir / "inherited").string() + " || touch " + (dir / "clean").string();
  ASSERT_TRUE(Platform::StartProcess("/bin/sh -c \"" + probe + "\""));
  EXPECT_TRUE(AppearsWithin(dir / "clean", std::chrono::seconds(10)));
  EXPECT_FALSE(fs::exists(dir / "inherited"));
  ::close(fd);
  fs::remove_all(dir);
}

TEST(Process, UnknownProgramFailsWithFileNotFound) {
  struct Case {
    const char* line;
    uint32_t error;
  };
  const Case cases[] = {
      {"no-such-program-kt2610 --flag", Platform::kErrorFileNotFound},
      {"/nonexistent/dir/program", Platform::kErrorFileNotFound},
      {"", Platform::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    // Cleared so that the code checked below must come from this start.
    Platform::SetLastError(0);
    EXPECT_FALSE(Platform::StartProcess(c.line)) << c.line;
    EXPECT_EQ(Platform::GetLastError(), c.error) << c.line;
  }
}

TEST(Process, KnowsItsOwnArgumentsDirectoryAndEnvironment) {
  const auto args = Platform::ProcessArguments();
  ASSERT_FALSE(args.empty());
  // This ties the test to a program whose name or path contains test_platform.
  EXPECT_NE(args.front().find("test_platform"), std::string::npos);
  std::string cwd;
  ASSERT_TRUE(Platform::CurrentDirectory(cwd));
  EXPECT_EQ(cwd, fs::current_path().string());
  // The value has an equals sign of its own, which must survive in the NAME=value entry.
  ASSERT_EQ(::setenv("KT_PROCESS_TEST", "a=b", 1), 0);
  const auto env = Platform::EnvironmentStrings();
  EXPECT_NE(std::find(env.begin(), env.end(), "KT_PROCESS_TEST=a=b"), env.end());
  ::unsetenv("KT_PROCESS_TEST");
}

}  // namespace
