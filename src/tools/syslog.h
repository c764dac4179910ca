// The system log: printf-formatted messages to the local log (one bracketed line on the module's
// diagnostic error stream), to the host's system-log component, or both; failures of the
// component fall back to the event log and to a failure handler that writes a local line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <regex>

#include "platform/com_error.h"
#include "tools/zrstring.h"

class SLMessage {
 public:
  static constexpr uint16_t kLocalOnly = 0;
  static constexpr uint16_t kLocalAndService = 1;
  static constexpr uint16_t kServiceOnly = 2;
  static constexpr uint32_t kMaxTextLength = 1998;

  // The two forms: for the local log only, and for the local log and the host's system log.
  // A text longer than kMaxTextLength is cut.
  static SLMessage Local(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static SLMessage Logged(const char* format, ...) __attribute__((format(printf, 1, 2)));

  SLMessage(const SLMessage&) = default;
  SLMessage& operator=(const SLMessage&) = default;
  virtual ~SLMessage() = default;

  const ZRString& Text() const { return mText; }
  uint16_t Destination() const { return mDestination; }

 private:
  SLMessage(uint16_t destination, const char* format, va_list args);

  ZRString mText;
  uint16_t mDestination;
};

// 0 when every destination was served, else the failing call's HRESULT or E_FAIL. Never raises.
Platform::HRESULT WriteSystemLog(const SLMessage& message, int severity, const ZRString& source,
                                 int32_t messageNumber, const ZRString& origin,
                                 const ZRString& extra);

// The 10-character word of a severity (its low 16 bits, unsigned).
const char* SeverityWord(int severity);

// Replaces every match of the expression by one blank, resuming right after that blank.
void ReplaceMatches(const std::regex& expression, ZRString& text);

// This node's name in the host's network, fetched from the database settings component when
// still empty ("Unknown" when that fails); also the source of event-log entries.
void FetchNodeName();
ZRString SystemLogNodeName();
// Back to the state at load: no node name fetched, no message written, no service success seen,
// no notification started. For tests that run in one process after others.
void ResetSystemLogState();

// What the module's attach installs: the stream of local lines (none: no local line is
// written) and the handler of failures. Both return what was installed before.
std::ostream* SetSystemLogLocalStream(std::ostream* stream);
using SystemLogFailureHandler = void (*)(const ZRString& source, const ZRString& reason);
SystemLogFailureHandler SetSystemLogFailureHandler(SystemLogFailureHandler handler);

// The notification command of critical messages ("ZRL_SYSLOG_NOTIFY") starts at most once in
// this many seconds, as clients can cause such messages at will; the messages left out
// meanwhile are counted and named in a local line when the next command starts.
inline constexpr double kNotificationIntervalSeconds = 60.0;
// Where that limit reads its monotonic seconds (tests fix them); null restores
// MonotonicSeconds.
using NotificationClock = double (*)();
void SetNotificationClock(NotificationClock clock);

// The failure handler: a local line "Unable to write to the System Log. Reason: " + reason.
void SystemLogFailure(const ZRString& source, const ZRString& reason);
