/*
 * Writes entries to the local syslog socket. ReportToEventLog composes the text and hands it to
 * WriteEventLog, which opens a writer for that single entry and turns its exceptions into false.
 * Inside the writer, failures travel through the platform's last error, which RaiseLastError
 * converts to a W32Xmsg.
 */
#include "tools/eventlog.h"

#include "platform/last_error.h"
#include "platform/syslog_client.h"
#include "tools/comstream.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"

namespace {

[[noreturn]] void RaiseLastError() {
  // Read before the reset below, which keeps this code from being taken for a later failure's.
  const uint32_t code = Platform::GetLastError();
  Platform::SetLastError(0);
  throw W32Xmsg(code);
}

int SyslogSeverity(uint16_t type) {
  switch (type) {
    case kEventLogErrorType:
      return Platform::kSyslogError;
    case kEventLogWarningType:
      return Platform::kSyslogWarning;
    default:
      return Platform::kSyslogInfo;
  }
}

}  // namespace

ZREventLogWriter::ZREventLogWriter(const ZRString& server)
    : mSource(new Platform::SyslogClient), mSourceName(SystemLogNodeName()) {
  if (!server.IsEmpty()) {
    // Only the local event log is reachable here.
    Platform::SetLastError(Platform::kErrorNotSupported);
    RaiseLastError();
  }
  // A throw here skips the destructor, so Close is not called, but mSource still frees the client.
  if (!mSource->Open(Platform::SyslogSocketPath())) RaiseLastError();
}

ZREventLogWriter::~ZREventLogWriter() {
  // Only reported, since an exception leaving a destructor would end the process.
  if (!mSource->Close()) {
    DiagnosticErr() << "ZREventLogWriter::~ZREventLogWriter"
                    << " -- Error Deregistering event source." << '\n';
  }
}

void ZREventLogWriter::Report(uint16_t type, uint32_t, const void*, const void*,
                              std::vector<ZRString> strings) {
  ZRString text;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i != 0) text += ' ';
    text += strings[i];
  }
  // A write that is not taken is a failure whatever the last error says.
  if (!mSource->Send(SyslogSeverity(type), mSourceName.View(), text.View())) {
    // Gives the exception a real code when Send fails without setting one.
    if (Platform::GetLastError() == 0) Platform::SetLastError(Platform::kErrorInternalError);
    RaiseLastError();
  }
}

bool WriteEventLog(int type, const ZRString& text) {
  try {
    ZREventLogWriter writer{ZRString()};
    writer.Report(static_cast<uint16_t>(type), 0, nullptr, nullptr, {text});
    return true;
  } catch (const ZRXmsg&) {
    return false;
  } catch (...) {
    // The fallback of the system log must never raise, whatever went wrong.
    return false;
  }
}

bool ReportToEventLog(int type, int severity, const ZRString& source, const ZRString& reason) {
  ZRString text;
  // Only the low 16 bits count: -1 becomes 65535 and gets the prefix. Severity 255, source "A" and
  // reason "b" give "CRITICAL ERROR: A: b".
  if (static_cast<uint16_t>(severity) >= 255) text += "CRITICAL ERROR: ";
  text += source;
  text += ": ";
  text += reason;
  return WriteEventLog(type, text);
}
