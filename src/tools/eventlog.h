// The event-log writer: where the system log reports what its host component could not take.
// Entries go to the system's event log with the node name as their source; every failure ends
// as a false result, so that the fallback itself never raises.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/zrstring.h"

namespace Platform {
class SyslogClient;
}

inline constexpr uint16_t kEventLogErrorType = 1;
inline constexpr uint16_t kEventLogWarningType = 2;
inline constexpr uint32_t kEventLogEventId = 1000;

class ZREventLogWriter {
 public:
  // An empty server name is the local computer. W32Xmsg when the source cannot be registered.
  explicit ZREventLogWriter(const ZRString& server);
  virtual ~ZREventLogWriter();
  ZREventLogWriter(const ZREventLogWriter&) = delete;
  ZREventLogWriter& operator=(const ZREventLogWriter&) = delete;

  // One entry of category 0 and event id 1000 with the strings in order (the raw data and the
  // user id have no place in this event log and are not written). W32Xmsg when it is not taken.
  void Report(uint16_t type, uint32_t rawDataSize, const void* rawData, const void* userSid,
              std::vector<ZRString> strings);

 private:
  std::unique_ptr<Platform::SyslogClient> mSource;
  ZRString mSourceName;
};

bool WriteEventLog(int type, const ZRString& text);
// "CRITICAL ERROR: " for severities of 255 and above, then source, ": " and reason.
bool ReportToEventLog(int type, int severity, const ZRString& source, const ZRString& reason);
