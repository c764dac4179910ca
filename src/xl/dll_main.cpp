#include "xl/dll_main.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/host_console.h"
#include "platform/host_settings.h"
#include "tools/comstream.h"
#include "tools/eventlog.h"
#include "tools/memblob.h"
#include "tools/syslog.h"
#include "tools/win32_process.h"
#include "tools/win32_thread.h"
#include "tools/zrxmsg.h"

namespace XL {

namespace {

struct ModuleState {
  std::mutex lock;
  ZRString moduleName;
  COMStream* diagnosticStream = nullptr;
  // Streams of earlier attaches: disconnected but never freed, as a writer on another thread
  // may still be inside one when the module detaches (at the process's exit, while its threads
  // still run).
  std::vector<COMStream*> retiredStreams;
  std::atomic<bool> attachFailed{false};
};

ModuleState& State() {
  static ModuleState* state = new ModuleState;
  return *state;
}

// The file that holds this code: the shared library when the module is loaded, the program
// itself when the code is linked into one.
ZRString OwnFileName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnFileName), &info) == 0 || !info.dli_fname ||
      info.dli_fname[0] == '\0') {
    throw ZRXmsg("Cannot find DLL name");
  }
  ZRString path(info.dli_fname);
  const int32_t slash = path.Last('/');
  ZRString name = slash >= 0 ? path.SubString(static_cast<uint32_t>(slash) + 1,
                                              path.Length() - static_cast<uint32_t>(slash) - 1)
                             : path;
  if (name.IsEmpty()) throw ZRXmsg("Cannot find DLL name");
  name.ToUpper();
  return name;
}

// Failures of the module's own threads become critical system-log messages.
void ThreadFailureToSystemLog(const char* text) {
  WriteSystemLog(SLMessage::Logged("%s", text), 255, GetOwnDllName(), 100, "Unknown", "");
}

// Without a console there is no local log: the reason goes to the event log and to the host's
// standard error, written to but never rebound.
void ReportAttachFailure(const ZRString& reason) noexcept {
  try {
    const ZRString text = ZRString("Module attach failed: ") + reason;
    WriteEventLog(kEventLogErrorType, text);
    const std::string line = text.Str() + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
  }
}

bool Attach() {
  ModuleState& state = State();
  try {
    auto* stream = new COMStream(Platform::kHostLogConsoleProgId);
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.diagnosticStream = stream;
    }
    SetDiagnosticSink(stream->Buffer());
    SetSystemLogLocalStream(&DiagnosticErr());
    SetSystemLogFailureHandler(SystemLogFailure);
    Win32::SetThreadFailureHook(ThreadFailureToSystemLog);
    const ZRString name = OwnFileName();
    {
      std::lock_guard<std::mutex> hold(state.lock);
      state.moduleName = name;
    }
    SetArenaOwnershipCheck(false);
    WriteSystemLog(SLMessage::Local("Module attached"), 6, name, 0, "", "");
    try {
      Win32::LoadProcessInfo();
    } catch (const ZRXmsg& e) {
      // Nothing of the module reads it: the load goes on without.
      WriteSystemLog(SLMessage::Local("Process information not read: %s", e.Message().Data()), 100,
                     name, 100, "", "");
    }
    const std::string settingsProblem = Platform::HostSettingsProblem();
    if (!settingsProblem.empty()) {
      WriteSystemLog(SLMessage::Local("Host settings file not read: %s", settingsProblem.c_str()),
                     100, name, 100, "", "");
    }
    return true;
  } catch (const ZRXmsg& e) {
    ReportAttachFailure(e.Message());
  } catch (const std::exception& e) {
    ReportAttachFailure(e.what());
  } catch (...) {
    ReportAttachFailure("unknown exception");
  }
  // A library constructor cannot refuse the load: the module stays loaded but unusable.
  state.attachFailed = true;
  return false;
}

bool Detach() {
  ModuleState& state = State();
  SetDiagnosticSink(DiscardSink());
  Win32::ReleaseProcessInfo();
  std::lock_guard<std::mutex> hold(state.lock);
  if (COMStream* stream = std::exchange(state.diagnosticStream, nullptr)) {
    stream->Buffer()->Disconnect();
    state.retiredStreams.push_back(stream);
  }
  return true;
}

}  // namespace

bool DllMainBody(DllReason reason) {
  switch (reason) {
    case DllReason::ProcessAttach:
      return Attach();
    case DllReason::ProcessDetach:
      return Detach();
    default:
      return true;
  }
}

ZRString GetOwnDllName() {
  ModuleState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.moduleName;
}

bool ModuleUsable() {
  return !State().attachFailed;
}

}  // namespace XL
