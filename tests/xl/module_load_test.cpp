// Loads the built module the way the host does and looks at what its attach left behind.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../tools/syslog_fakes.h"
#include "../child_process.h"
#include "tools/timetext.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller, not as an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of this test's own: the tests of this file run in parallel processes.
std::string OwnTempDir() {
  // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer, and
  // made points into pattern. The result is copied into a string of its own before pattern goes
  // away.
  std::string pattern = ::testing::TempDir() + "/kt_module_load_XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::string(made) : ::testing::TempDir();
}

// Writes a host settings file that sends the console to consolePath and points the module at it.
void UseHostSettings(const std::string& dir, const std::string& consolePath) {
  const std::string settings = dir + "/host.ini";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. It is therefore complete on disk before the module is loaded and reads it. The
  // environment variable must likewise be set before dlopen, since the attach already uses the
  // settings.
  std::ofstream(settings) << "[HostLogConsole]\nFile=" << consolePath
                          << "\n[DatabaseSettings]\nNodeName=TESTNODE\n";
  ::setenv("KT2610_HOST_SETTINGS", settings.c_str(), 1);
}

using InitFn = bool (*)();

using child_process::ChildRun;
using child_process::InFreshProcess;
using child_process::RunInChild;

// Loads the module and calls Init: 0 when it worked, 1 when Init said no, 2 when the load failed.
int LoadAndInit() {
  // RTLD_NOW resolves the functions at load time, so a missing one gives 2 here rather than a
  // crash at a later call. A module without an Init export counts as 1. The handle is not closed,
  // so the module stays loaded when this returns.
  void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!module) return 2;
  auto init = reinterpret_cast<InitFn>(::dlsym(module, "Init"));
  return init && init() ? 0 : 1;
}

// The environment variable and a loaded module belong to the whole process, and a second dlopen of
// a module still loaded does not run its attach again. The body therefore needs a process in which
// the module has not been loaded yet.
TEST(ModuleLoad, AttachWritesToConfiguredConsoleAndLeavesHostStreams) {
  InFreshProcess([] {
    const std::string dir = OwnTempDir();
    const std::string console = dir + "/console.log";
    ::unlink(console.c_str());
    UseHostSettings(dir, console);
    // The buffers are noted before the load and compared after Init. A module that redirected
    // std::cerr or std::cout to its console file would change these pointers.
    auto* hostErr = std::cerr.rdbuf();
    auto* hostOut = std::cout.rdbuf();

    void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << ::dlerror();
    auto init = reinterpret_cast<InitFn>(::dlsym(module, "Init"));
    ASSERT_NE(nullptr, init);
    EXPECT_TRUE(init());
    EXPECT_EQ(hostErr, std::cerr.rdbuf());
    EXPECT_EQ(hostOut, std::cout.rdbuf());

    // The file is read while the module is still loaded, so the attach line must have been flushed
    // by now and not only at unload.
    const std::string lines = ReadFile(console);
    EXPECT_NE(std::string::npos, lines.find("[INFO:      LIBKT2610.SO  ")) << lines;
    EXPECT_NE(std::string::npos, lines.find(" Module attached]\n")) << lines;
    ::unlink(console.c_str());
    ::unlink((dir + "/host.ini").c_str());
    ::rmdir(dir.c_str());
  });
}

TEST(ModuleLoad, AttachLineCarriesTodaysDate) {
  InFreshProcess([] {
    const std::string dir = OwnTempDir();
    const std::string console = dir + "/console.log";
    UseHostSettings(dir, console);
    // The date is taken on both sides of the load. If midnight falls in between, the line may
    // carry either day, and the check below accepts both.
    const std::string before = DateText(static_cast<double>(::time(nullptr))).Str();
    void* module = ::dlopen(KT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << ::dlerror();
    const std::string after = DateText(static_cast<double>(::time(nullptr))).Str();
    // Init is not called in this test: the line must be there from the load alone.
    const std::string lines = ReadFile(console);
    EXPECT_TRUE(lines.find("  " + before + " ") != std::string::npos ||
                lines.find("  " + after + " ") != std::string::npos)
        << before << " | " << lines;
    ::unlink(console.c_str());
    ::unlink((dir + "/host.ini").c_str());
    ::rmdir(dir.c_str());
  });
}

// The load itself succeeds even though the console cannot be opened. The failure is kept and
// reported later, when both Init and Terminate answer false.
TEST(ModuleLoad, ConsoleThatCannotOpenMakesInitFail) {
  InFreshProcess([] {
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
  });
}

TEST(ModuleLoad, SettingsFileThatWouldBlockIsRefusedWithAReason) {
  const std::string dir = OwnTempDir();
  const std::string fifo = dir + "/host.ini";
  // Opening a FIFO for reading normally waits until some process opens it for writing, and nobody
  // does here. A module that simply opened its settings path would hang, which is why the load
  // runs in a child.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ::setenv("KT2610_HOST_SETTINGS", fifo.c_str(), 1);
  const ChildRun run = RunInChild(LoadAndInit);
  EXPECT_TRUE(run.finished) << "the load blocked";
  // Without settings the console is the standard error stream, which shows why.
  EXPECT_EQ(0, run.exitCode) << run.output;
  EXPECT_NE(std::string::npos,
            run.output.find("Host settings file not read: '" + fifo + "': not a regular file"))
      << run.output;
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// The four paths fail for different reasons: a FIFO, a missing folder, a directory and a name of
// 5000 characters, beyond the 255 that Linux file systems commonly allow. The reason must reach
// both the child's output and the event log.
TEST(ModuleLoad, ConsoleFileThatCannotBeOpenedFailsTheAttachAndSaysWhyOnce) {
  const std::string dir = OwnTempDir();
  const std::string fifo = dir + "/console.fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const struct {
    std::string console;
    std::string reason;
  } cases[] = {
      {fifo, "not a regular file"},
      {dir + "/no-such-folder/console.log", "No such file or directory"},
      {dir, "Is a directory"},
      {dir + "/" + std::string(5000, 'n'), "File name too long"},
  };
  for (const auto& c : cases) {
    // A new socket for each case, so the entries counted below come from this child alone. It must
    // exist before the settings are written, because its path goes into them.
    diagtest::EventSocket events;
    const std::string settings = dir + "/host.ini";
    std::ofstream(settings) << "[HostLogConsole]\nFile=" << c.console
                            << "\n[EventLog]\nSocket=" << events.Path()
                            << "\n[DatabaseSettings]\nNodeName=TESTNODE\n";
    ::setenv("KT2610_HOST_SETTINGS", settings.c_str(), 1);
    const ChildRun run = RunInChild(LoadAndInit);
    EXPECT_TRUE(run.finished) << c.reason << ": the load blocked";
    // 1 and not 2: the module loads and it is Init that says no.
    EXPECT_EQ(1, run.exitCode) << c.reason;
    const std::string line = "Module attach failed: Could not establish display console connection";
    const size_t at = run.output.find(line);
    EXPECT_NE(std::string::npos, at) << run.output;
    // Searching from one past the first hit finds a second copy of the line. If there was no first
    // hit, at + 1 wraps to 0 and this check passes, so the check before it is the one that fails.
    EXPECT_EQ(std::string::npos, run.output.find(line, at + 1)) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(c.reason)) << run.output;
    const std::vector<std::string> entries = events.Received();
    // Exactly one entry, and a stop if there is none, because entries[0] is read next.
    ASSERT_EQ(1u, entries.size()) << c.reason;
    EXPECT_NE(std::string::npos, entries[0].find(line)) << entries[0];
    EXPECT_NE(std::string::npos, entries[0].find(c.reason)) << entries[0];
    ::unlink(settings.c_str());
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

// The host exits while eight threads of the module write diagnostic lines: the module's detach
// runs under them.
TEST(ModuleExitStress, EightWritersWhileTheProcessExits) {
  const std::string dir = OwnTempDir();
  const std::string console = dir + "/console.log";
  UseHostSettings(dir, console);
  // How the writers and the exit overlap differs from run to run, and a process can exit only
  // once, so the situation is repeated in 50 children.
  for (int run = 0; run < 50; ++run) {
    const ChildRun child = RunInChild([] {
      void* module = ::dlopen(KT_STRESS_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!module) return 2;
      auto init = reinterpret_cast<InitFn>(::dlsym(module, "Init"));
      auto start = reinterpret_cast<void (*)(int)>(::dlsym(module, "KtStressStartWriters"));
      auto lines = reinterpret_cast<int64_t (*)()>(::dlsym(module, "KtStressLinesWritten"));
      // Init is called last, after the three pointers are known not to be null, and it must
      // succeed before the writers start.
      if (!init || !start || !lines || !init()) return 3;
      start(8);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      // Waits until 400 lines are out, so the writers are busy when the exit begins. The
      // three-second limit turns stuck writers into exit code 4 instead of an endless wait.
      while (lines() < 400 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // std::exit ends the process without stopping the writers first, so exit handlers and static
      // destructors run while they may still be writing.
      std::exit(lines() >= 400 ? 0 : 4);
    });
    ASSERT_TRUE(child.finished) << "run " << run << " did not end";
    ASSERT_EQ(0, child.exitCode) << "run " << run << ": " << child.output;
    // A sanitizer can report a problem without changing the exit code, so the output is searched
    // too.
    ASSERT_EQ(std::string::npos, child.output.find("Sanitizer")) << child.output;
  }
  ::unlink(console.c_str());
  ::unlink((dir + "/host.ini").c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
