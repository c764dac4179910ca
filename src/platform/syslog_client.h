// The event log of this platform: datagrams to the system's syslog socket, written by our own
// small client (openlog would change the identity of the whole process, which is the host's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

inline constexpr const char* kDefaultSyslogSocket = "/dev/log";

// [EventLog] Socket of the host settings, else /dev/log.
std::string SyslogSocketPath();

// Syslog severities of the event types.
inline constexpr int kSyslogError = 3;
inline constexpr int kSyslogWarning = 4;
inline constexpr int kSyslogInfo = 6;
inline constexpr int kSyslogFacilityUser = 1;

class SyslogClient {
 public:
  SyslogClient() = default;
  ~SyslogClient();
  SyslogClient(const SyslogClient&) = delete;
  SyslogClient& operator=(const SyslogClient&) = delete;

  // Connects to the socket; false, with the last error set, when there is none to reach.
  bool Open(const std::string& socketPath);
  // One datagram "<priority>timestamp tag[pid]: text" (text as UTF-8); false with the last
  // error set when it is not taken.
  bool Send(int severity, std::string_view tag, std::string_view text);
  // False with the last error set when the socket cannot be closed.
  bool Close();

 private:
  int mFd = -1;
};

}  // namespace Platform
