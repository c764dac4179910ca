/*
 * Calls XL::DllMainBody with the attach and detach reasons and checks the process-wide state it
 * changes: the diagnostic streams, the process info, the arena ownership check and whether the
 * module is usable. A fake console replaces the host's and collects the text in a Console owned by
 * the test. The override has to be in place before the attach, which is when the console is
 * needed. Further tests cover failing threads, a failing console, detaching during writes, and a
 * broken system-log service.
 */
#include "xl/dll_main.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../tools/syslog_fakes.h"
#include "platform/codepage.h"
#include "platform/host_console.h"
#include "platform/host_settings.h"
#include "platform/timezone.h"
#include "tools/comstream.h"
#include "tools/memblob.h"
#include "tools/syslog.h"
#include "tools/win32_process.h"
#include "tools/win32_thread.h"
#include "tools/zrxmsg.h"

namespace {

// Shared by the fakes that the override's factory makes, and written from the module's threads
// too, hence the lock.
struct Console {
  std::mutex lock;
  std::vector<std::u16string> texts;
};

class FakeConsole : public Platform::HostLogConsole {
 public:
  explicit FakeConsole(Console& c) : mConsole(c) {}
  Platform::HRESULT WriteLogMsg(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(mConsole.lock);
    mConsole.texts.push_back(text);
    return 0;
  }

 private:
  Console& mConsole;
};

// Takes no lock: the caller holds it or knows that no other thread writes. Locking here would hang
// the callers that already hold this non-recursive mutex. The texts are joined because one line
// may arrive in several pieces.
std::u16string All(Console& c) {
  std::u16string all;
  for (const auto& t : c.texts) all += t;
  return all;
}

// An attach changes process-wide state that the tests look at: each starts from the state at
// load.
class DllMainBody : public ::testing::Test {
 protected:
  void SetUp() override {
    // A successful attach turns this check off, so without the reset a later test could not tell
    // whether its own attach did so.
    SetArenaOwnershipCheck(true);
    ResetSystemLogState();
  }
};
using DllMainBodyConcurrent = DllMainBody;

TEST_F(DllMainBody, AttachSendsDiagnosticsToConsoleAndDetachDiscards) {
  Console console;
  Platform::ScopedComponentOverride fake(Platform::kHostLogConsoleProgId,
                                         [&] { return std::make_shared<FakeConsole>(console); });
  // A thread attach succeeds but changes nothing: the ownership check stays on and the module has
  // no name yet.
  EXPECT_TRUE(XL::DllMainBody(XL::DllReason::ThreadAttach));
  EXPECT_TRUE(ArenaOwnershipCheck());
  EXPECT_EQ(XL::GetOwnDllName(), "");
  // Kept to show that attach and detach leave the host program's own std::cerr alone; the module's
  // diagnostics have their own streams.
  auto* hostErr = std::cerr.rdbuf();

  EXPECT_FALSE(Win32::CurrentProcessInfo());
  ASSERT_TRUE(XL::DllMainBody(XL::DllReason::ProcessAttach));
  EXPECT_TRUE(XL::ModuleUsable());
  EXPECT_EQ(XL::GetOwnDllName(), "TEST_XL");  // this program's file name, upper-cased
  ASSERT_TRUE(Win32::CurrentProcessInfo());
  EXPECT_NE(std::string::npos, Win32::CurrentProcessInfo()->ProgramName().Str().find("test_xl"));
  EXPECT_FALSE(ArenaOwnershipCheck());
  EXPECT_EQ(hostErr, std::cerr.rdbuf());
  EXPECT_NE(std::u16string::npos, All(console).find(u" TEST_XL "));

  // Drops the attach line, so that the comparison below sees just the two lines written here.
  console.texts.clear();
  DiagnosticErr() << "err line" << std::endl;
  DiagnosticOut() << "out line" << std::endl;
  EXPECT_EQ(u"err line\nout line\n", All(console));

  ASSERT_TRUE(XL::DllMainBody(XL::DllReason::ProcessDetach));
  EXPECT_FALSE(Win32::CurrentProcessInfo());
  console.texts.clear();
  DiagnosticErr() << "after detach" << std::endl;
  // Text after the detach is discarded without putting the stream into a failed state.
  EXPECT_TRUE(DiagnosticErr().good());
  EXPECT_TRUE(console.texts.empty());
  EXPECT_EQ(hostErr, std::cerr.rdbuf());
}

class FailingThread : public Win32::Thread {
 protected:
  uint32_t Run() override { throw ZRXmsg("boom"); }
};

TEST_F(DllMainBody, ThreadFailuresBecomeCriticalSystemLogLines) {
  // Neither path exists, so the system log cannot be written, and the console must show that
  // failure as well as the thread's own error.
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[EventLog]\nSocket=/nonexistent/log\n"
                                       "[SystemLog]\nFile=/nonexistent/dir/syslog.log\n"));
  Console console;
  Platform::ScopedComponentOverride fake(Platform::kHostLogConsoleProgId,
                                         [&] { return std::make_shared<FakeConsole>(console); });
  ASSERT_TRUE(XL::DllMainBody(XL::DllReason::ProcessAttach));
  IRefPtr<FailingThread> t(new FailingThread);
  t->Start();
  ASSERT_TRUE(t->Wait(Win32::kInfinite));
  std::lock_guard<std::mutex> hold(console.lock);
  const std::u16string all = All(console);
  EXPECT_NE(std::u16string::npos, all.find(u"[CRITICAL:  TEST_XL  ")) << Platform::Utf16ToUtf8(all);
  EXPECT_NE(std::u16string::npos, all.find(u"boom"));
  EXPECT_NE(std::u16string::npos, all.find(u"Unable to write to the System Log"))
      << Platform::Utf16ToUtf8(all);
  XL::DllMainBody(XL::DllReason::ProcessDetach);
}

TEST_F(DllMainBody, FailingConsoleFailsAttachAndModuleRefusesWork) {
  // The factory's exception must not leave DllMainBody: the attach reports false, and the module
  // counts as unusable from then on.
  Platform::ScopedComponentOverride failing(
      Platform::kHostLogConsoleProgId,
      []() -> Platform::ComponentPtr { throw Platform::ComError(Platform::kHrFail); });
  EXPECT_TRUE(XL::ModuleUsable());
  EXPECT_FALSE(XL::DllMainBody(XL::DllReason::ProcessAttach));
  EXPECT_FALSE(XL::ModuleUsable());
  EXPECT_TRUE(ArenaOwnershipCheck());  // the steps after the failure did not run
}

// Detach runs at the process's exit while the module's threads may still write.
TEST_F(DllMainBodyConcurrent, DetachWhileAnotherThreadWritesDiagnosticLines) {
  Console console;
  Platform::ScopedComponentOverride fake(Platform::kHostLogConsoleProgId,
                                         [&] { return std::make_shared<FakeConsole>(console); });
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Long lines keep the writer busy inside the streams for longer, which makes it likelier that
    // an attach or detach falls into the middle of a write.
    const std::string line(5000, 'w');
    while (!stop) {
      DiagnosticOut().write(line.data(), static_cast<std::streamsize>(line.size()));
      DiagnosticOut().write("\n", 1);
      DiagnosticOut().flush();
      WriteSystemLog(SLMessage::Local("%s", line.c_str()), 6, "W", 0, "", "");
    }
  });
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(XL::DllMainBody(XL::DllReason::ProcessAttach));
    ASSERT_TRUE(XL::DllMainBody(XL::DllReason::ProcessDetach));
  }
  // The writer is joined before the lock is taken. The other way round, it could wait for that
  // lock inside WriteLogMsg while this thread waits for it to end.
  stop = true;
  writer.join();
  std::lock_guard<std::mutex> hold(console.lock);
  EXPECT_FALSE(console.texts.empty());
}

// The attach line is the process's first system-log message; it must not use up the one
// event-log report of a system-log service that is broken from the start.
TEST_F(DllMainBody, AttachLineLeavesTheFirstServiceFailureToTheEventLog) {
  // Created before the settings, which need its path.
  diagtest::EventSocket events;
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[EventLog]\nSocket=" + events.Path() + "\n"));
  Console console;
  Platform::ScopedComponentOverride fake(Platform::kHostLogConsoleProgId,
                                         [&] { return std::make_shared<FakeConsole>(console); });
  Platform::ScopedComponentOverride broken(
      Platform::kSystemLogServiceProgId,
      []() -> Platform::ComponentPtr { throw Platform::ComError(Platform::kHrFail, u"broken"); });
  ASSERT_TRUE(XL::DllMainBody(XL::DllReason::ProcessAttach));
  // The service is already broken at the attach, yet nothing may have reached the event log.
  EXPECT_TRUE(events.Received().empty());
  // The first message after the attach must produce the one entry, naming its source SRC and the
  // service's error text.
  WriteSystemLog(SLMessage::Logged("first request failed"), 191, "SRC", 100, "", "");
  const std::vector<std::string> entries = events.Received();
  ASSERT_EQ(1u, entries.size());
  EXPECT_NE(std::string::npos, entries[0].find("SRC: broken")) << entries[0];
  XL::DllMainBody(XL::DllReason::ProcessDetach);
}

}  // namespace
