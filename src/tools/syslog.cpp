/*
 * Blanks a message's control characters and sends it to the local stream, the host's log service
 * or both, as its destination says. WriteSystemLog drives the rest: under one re-entrant lock it
 * serves the destinations in turn, passes failures to the event log and the failure handler, and
 * decides whether a critical message starts the notification command, which runs after the lock is
 * released. The node name is fetched on first need, cached under its own lock and sent as the
 * origin when the caller gives none.
 */
#include "tools/syslog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <utility>

#include "platform/codepage.h"
#include "platform/components.h"
#include "platform/db_settings.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/syslog_service.h"
#include "tools/eventlog.h"
#include "tools/format.h"
#include "tools/timetext.h"
#include "tools/win32.h"
#include "tools/zrxmsg.h"

namespace {

// Where both are needed, lock is taken before nodeLock. The atomics are also read or changed
// without lock, by the setters and after a failure.
struct SystemLogState {
  CriticalSectionDR lock;  // re-entrant: the failure handler logs inside it
  std::mutex nodeLock;
  ZRString nodeName;
  std::atomic<bool> firstCall{true};
  std::atomic<bool> serviceWorked{false};
  std::atomic<std::ostream*> localStream{nullptr};
  std::atomic<SystemLogFailureHandler> failureHandler{nullptr};
  // Under the lock: when the last notification started, and how many were left out since.
  bool notified = false;
  double lastNotification = 0;
  uint32_t notificationsLeftOut = 0;
  std::atomic<NotificationClock> notificationClock{nullptr};
};

SystemLogState& State() {
  // Never freed, so a message logged while statics are destroyed still finds its state.
  static SystemLogState* state = new SystemLogState;
  return *state;
}

// Line feed, vertical bar, tab, backspace and carriage return all become blanks.
const std::regex& ControlCharacters() {
  static const std::regex* re = new std::regex("[\n|\t|\b|\r]");
  return *re;
}

// Set while this thread runs the failure handler, so that the handler's own message, should it
// fail too, does not call the handler again without end.
thread_local bool tInFailureHandler = false;

std::u16string Wide(const ZRString& s) {
  return Platform::Cp1252ToUtf16(s.View());
}

void WriteLocalLine(std::ostream& out, int severity, const ZRString& source, const ZRString& extra,
                    const ZRString& text) {
  // One reading serves both date and time, so they cannot fall on two sides of midnight.
  const MSecTime now;
  const ZRString date = DateText(now.Seconds());
  const ZRString time = TimeOfDayText(now.Seconds());
  std::ostringstream line;
  line << "[" << SeverityWord(severity) << " " << source << " " << extra << " " << date << " "
       << time << " " << text << "]\n";
  if (out.good() && out.tie()) out.tie()->flush();
  out << line.str();
  out.flush();
}

void SendToService(int severity, const ZRString& source, int32_t number, const ZRString& text,
                   const ZRString& origin) {
  Platform::EnsureDefaultSystemLogService();
  if (!Platform::IsComponentRegistered(Platform::kSystemLogServiceProgId)) {
    throw Platform::ComError(Platform::kHrInvalidClassString);
  }
  auto service =
      Platform::CreateComponentAs<Platform::SystemLogService>(Platform::kSystemLogServiceProgId);
  const ZRString& from = origin.IsEmpty() ? ZRString(SystemLogNodeName()) : origin;
  const Platform::HRESULT hr =
      service->LogMessage(severity, Wide(source), number, Wide(text), Wide(from), u"");
  if (Platform::Failed(hr)) throw Platform::ComError(hr);
}

// Under the lock: true when a notification may start now, with the count of those left out
// since the last one.
bool AdmitNotification(SystemLogState& state, uint32_t& leftOut) {
  const NotificationClock clock = state.notificationClock.load();
  const double now = clock ? clock() : MonotonicSeconds();
  // The notified flag matters because a clock may start near 0, where an unset last time would
  // refuse the first start. Refusals leave lastNotification alone, so a steady stream still gets
  // its starts: one start, two refusals, then after the interval a start with leftOut 2.
  if (state.notified && now - state.lastNotification < kNotificationIntervalSeconds) {
    ++state.notificationsLeftOut;
    return false;
  }
  state.notified = true;
  state.lastNotification = now;
  leftOut = std::exchange(state.notificationsLeftOut, 0);
  return true;
}

void StartNotification(const std::string& command, const ZRString& source, uint32_t leftOut) {
  // Severity 100 is below the 255 that asks for a notification, so this message cannot start
  // another.
  if (leftOut != 0) {
    WriteSystemLog(SLMessage::Local("Notification command started; %u critical messages left out "
                                    "since the last one",
                                    leftOut),
                   100, source, 100, "", "");
  }
  if (Platform::StartProcess(command)) return;
  const uint32_t code = Platform::GetLastError();
  WriteEventLog(kEventLogErrorType, ZRString("Unable to spawn '") + ZRString(command) +
                                        "'. Reason: " + Win32::Exception(code).Message());
}

}  // namespace

// Formats at once, so the caller may end args right after. Text beyond kMaxTextLength is cut, and
// an exception is swallowed, leaving the message without its text.
SLMessage::SLMessage(uint16_t destination, const char* format, va_list args)
    : mDestination(destination) {
  try {
    char buffer[kMaxTextLength + 1] = {};
    std::vsnprintf(buffer, sizeof buffer, format, args);
    buffer[kMaxTextLength] = '\0';
    mText = buffer;
  } catch (...) {
  }
}

SLMessage SLMessage::Local(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SLMessage m(kLocalOnly, format, args);
  va_end(args);
  return m;
}

SLMessage SLMessage::Logged(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SLMessage m(kLocalAndService, format, args);
  va_end(args);
  return m;
}

const char* SeverityWord(int severity) {
  // Only the low 16 bits count: 65541 reads as 5, DIAG, and -1 as 65535, CRITICAL.
  const uint16_t s = static_cast<uint16_t>(severity);
  if (s <= 5) return "DIAG:     ";
  if (s <= 25) return "INFO:     ";
  if (s <= 127) return "WARNING:  ";
  if (s <= 254) return "ERROR:    ";
  return "CRITICAL: ";
}

// A match of several characters becomes one blank, and the search goes on behind it, so that blank
// is not matched again. With ControlCharacters, a carriage return and line feed are two matches
// and give two blanks.
void ReplaceMatches(const std::regex& expression, ZRString& text) {
  std::string s = text.Str();
  size_t start = 0;
  std::smatch match;
  while (start <= s.size() && std::regex_search(s.cbegin() + static_cast<std::ptrdiff_t>(start),
                                                s.cend(), match, expression)) {
    const size_t position = start + static_cast<size_t>(match.position(0));
    if (position >= s.size()) break;
    s.replace(position, static_cast<size_t>(match.length(0)), " ");
    start = position + 1;
  }
  text = ZRString(std::string_view(s));
}

// Holds nodeLock throughout, so callers must not hold it. A failure is stored as Unknown, which
// later calls use without asking again until a reset.
void FetchNodeName() {
  SystemLogState& state = State();
  std::lock_guard<std::mutex> hold(state.nodeLock);
  try {
    Platform::EnsureDefaultDatabaseSettings();
    auto settings = Platform::CreateComponentAs<Platform::DatabaseSettingsService>(
        Platform::kDatabaseSettingsProgId);
    if (!settings) throw Platform::ComError(Platform::kHrPointer);
    std::u16string name;
    const Platform::HRESULT hr = settings->GetNodeName(name);
    if (Platform::Failed(hr)) throw Platform::ComError(hr);
    ZRString stored(std::string_view(Platform::Utf16ToCp1252(name)));
    const int32_t dot = stored.Index(".");
    // Kept as the host's other components name nodes: only the first dot goes.
    if (dot >= 0 && stored.Length() > 1) stored.Remove(static_cast<uint32_t>(dot), 1);
    state.nodeName = stored;
  } catch (...) {
    state.nodeName = "Unknown";
  }
}

ZRString SystemLogNodeName() {
  SystemLogState& state = State();
  {
    // Released before FetchNodeName, which locks it again; two threads may then both fetch, and
    // the later result stands. An empty name counts as not fetched.
    std::lock_guard<std::mutex> hold(state.nodeLock);
    if (!state.nodeName.IsEmpty()) return state.nodeName;
  }
  FetchNodeName();
  std::lock_guard<std::mutex> hold(state.nodeLock);
  return state.nodeName;
}

// Forgets the node name, the first-call rule and the notification count, but keeps the stream,
// handler and clock that callers set.
void ResetSystemLogState() {
  SystemLogState& state = State();
  CriticalSectionDR::Acquire hold(state.lock);
  {
    std::lock_guard<std::mutex> holdName(state.nodeLock);
    state.nodeName = ZRString();
  }
  state.firstCall = true;
  state.serviceWorked = false;
  state.notified = false;
  state.lastNotification = 0;
  state.notificationsLeftOut = 0;
}

// Returns the stream it replaces, so a caller can put it back; null turns local lines off. It does
// not wait for a line being written, so the old stream must outlive messages in progress.
std::ostream* SetSystemLogLocalStream(std::ostream* stream) {
  return State().localStream.exchange(stream);
}

SystemLogFailureHandler SetSystemLogFailureHandler(SystemLogFailureHandler handler) {
  return State().failureHandler.exchange(handler);
}

// Returns 0 or the code of the first failure; a later success does not wipe it.
Platform::HRESULT WriteSystemLog(const SLMessage& message, int severity, const ZRString& source,
                                 int32_t messageNumber, const ZRString& origin,
                                 const ZRString& extra) {
  SystemLogState& state = State();
  Platform::HRESULT result = 0;
  std::optional<std::string> notify;
  uint32_t notificationsLeftOut = 0;
  try {
    // Filled before the lock is taken, so that a slow first fetch does not hold up other threads'
    // messages.
    SystemLogNodeName();
    ZRString text = message.Text();
    ReplaceMatches(ControlCharacters(), text);

    CriticalSectionDR::Acquire hold(state.lock);
    try {
      auto failed = [&](Platform::HRESULT hr, const ZRString& reason) {
        if (result == 0) result = hr;
        if (!Platform::Failed(hr)) return;
        // A service that never worked is reported in the first call that tries it, not with every
        // message; once it has worked, later failures are reported again.
        if (state.firstCall || state.serviceWorked) {
          const int type =
              static_cast<uint16_t>(severity) < 128 ? kEventLogWarningType : kEventLogErrorType;
          ReportToEventLog(type, severity, source, reason);
        }
        const SystemLogFailureHandler handler = state.failureHandler.load();
        if (handler && !tInFailureHandler) {
          tInFailureHandler = true;
          // A throwing handler must not leave the flag set, or this thread would never call it
          // again.
          try {
            handler(source, reason);
          } catch (...) {
          }
          tInFailureHandler = false;
        }
      };
      // Each destination is served on its own: a failed local line does not keep the message
      // from the host's system log.
      auto guarded = [&](auto&& part) {
        try {
          part();
        } catch (const Platform::ComError& e) {
          failed(e.HResult(), ComErrorText(e));
        } catch (...) {
          failed(Platform::kHrFail, "Failed to write to the systemlog");
        }
      };
      const uint16_t destination = message.Destination();
      if (destination == SLMessage::kLocalOnly || destination == SLMessage::kLocalAndService) {
        guarded([&] {
          if (std::ostream* out = state.localStream.load()) {
            WriteLocalLine(*out, severity, source, extra, text);
          }
        });
      }
      if (destination == SLMessage::kLocalAndService || destination == SLMessage::kServiceOnly) {
        guarded([&] {
          SendToService(severity, source, messageNumber, text, origin);
          state.serviceWorked = true;
        });
      }
      if (severity >= 255) {
        const char* command = std::getenv("ZRL_SYSLOG_NOTIFY");
        // The command is tested first, so without one nothing is counted as left out.
        if (command && AdmitNotification(state, notificationsLeftOut)) notify = command;
      }
    } catch (...) {
      result = Platform::kHrFail;
    }
    // A local line that went out (the module's attach line among them) tried nothing that can
    // be broken from the start: the first call that tries the service, or fails, ends the
    // first-call rule.
    if (message.Destination() != SLMessage::kLocalOnly || result != 0) state.firstCall = false;
  } catch (...) {
    result = Platform::kHrFail;
    state.firstCall = false;
  }
  // Started outside the lock: a slow start never holds up other threads' messages.
  if (notify) {
    try {
      StartNotification(*notify, source, notificationsLeftOut);
    } catch (...) {
    }
  }
  return result;
}

// Null goes back to MonotonicSeconds. The stored start time keeps the old clock's scale until the
// next start or a reset.
void SetNotificationClock(NotificationClock clock) {
  State().notificationClock = clock;
}

// Goes to the local stream only, so a broken service is not tried again. The reason is passed as
// an argument, so percent signs in it stay plain text.
void SystemLogFailure(const ZRString& source, const ZRString& reason) {
  WriteSystemLog(SLMessage::Local("Unable to write to the System Log. Reason: %s", reason.Data()),
                 191, source, 100, "Unknown", "");
}
