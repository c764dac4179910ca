// Loads the built module the way the host does and looks at what its attach left behind.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tools/timetext.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of this test's own: the tests of this file run in parallel processes.
std::string OwnTempDir() {
  std::string pattern = ::testing::TempDir() + "/kt_module_load_XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::string(made) : ::testing::TempDir();
}

// Writes a host settings file that sends the console to consolePath and points the module at it.
void UseHostSettings(const std::string& dir, const std::string& consolePath) {
  const std::string settings = dir + "/host.ini";
  std::ofstream(settings) << "[HostLogConsole]\nFile=" << consolePath
                          << "\n[DatabaseSettings]\nNodeName=TESTNODE\n";
  ::setenv("KT2610_HOST_SETTINGS", settings.c_str(), 1);
}

using InitFn = bool (*)();

TEST(ModuleLoad, AttachWritesToConfiguredConsoleAndLeavesHostStreams) {
  const std::string dir = OwnTempDir();
  const std::string console = dir + "/console.log";
  ::unlink(console.c_str());
  UseHostSettings(dir, console);
  auto* hostErr = std::cerr.rdbuf();
  auto* hostOut = std::cout.rdbuf();

  void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << ::dlerror();
  auto init = reinterpret_cast<InitFn>(::dlsym(module, "Init"));
  ASSERT_NE(nullptr, init);
  EXPECT_TRUE(init());
  EXPECT_EQ(hostErr, std::cerr.rdbuf());
  EXPECT_EQ(hostOut, std::cout.rdbuf());

  const std::string lines = ReadFile(console);
  EXPECT_NE(std::string::npos, lines.find("[INFO:      LIBKT2610.SO  ")) << lines;
  EXPECT_NE(std::string::npos, lines.find(" Module attached]\n")) << lines;
  ::unlink(console.c_str());
  ::unlink((dir + "/host.ini").c_str());
  ::rmdir(dir.c_str());
}

TEST(ModuleLoad, AttachLineCarriesTodaysDate) {
  const std::string dir = OwnTempDir();
  const std::string console = dir + "/console.log";
  UseHostSettings(dir, console);
  const std::string before = DateText(static_cast<double>(::time(nullptr))).Str();
  void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << ::dlerror();
  const std::string after = DateText(static_cast<double>(::time(nullptr))).Str();
  const std::string lines = ReadFile(console);
  EXPECT_TRUE(lines.find("  " + before + " ") != std::string::npos ||
              lines.find("  " + after + " ") != std::string::npos)
      << before << " | " << lines;
  ::unlink(console.c_str());
  ::unlink((dir + "/host.ini").c_str());
  ::rmdir(dir.c_str());
}

TEST(ModuleLoad, ConsoleThatCannotOpenMakesInitFail) {
  const std::string dir = OwnTempDir();
  UseHostSettings(dir, dir + "/no-such-folder/console.log");
  void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << ::dlerror();
  auto init = reinterpret_cast<InitFn>(::dlsym(module, "Init"));
  ASSERT_NE(nullptr, init);
  EXPECT_FALSE(init());
  auto terminate = reinterpret_cast<InitFn>(::dlsym(module, "Terminate"));
  ASSERT_NE(nullptr, terminate);
  EXPECT_FALSE(terminate());
  ::unlink((dir + "/host.ini").c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
