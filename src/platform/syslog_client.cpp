/*
 * Sends log messages as single datagrams over a connected Unix socket. Open must succeed before
 * Send; opening again drops the former socket first. Failures are reported as false plus the last
 * error.
 */
#include "platform/syslog_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/codepage.h"
#include "platform/host_settings.h"
#include "platform/last_error.h"

namespace Platform {

std::string SyslogSocketPath() {
  return CurrentHostSettings()->GetString("EventLog", "Socket", kDefaultSyslogSocket);
}

SyslogClient::~SyslogClient() {
  Close();
}

bool SyslogClient::Open(const std::string& socketPath) {
  Close();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, which leaves room for the closing NUL that the
  // zeroed address supplies.
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
    SetLastError(kErrorFilenameExcedRange);
    return false;
  }
  // A name cut at a NUL would reach another socket than the one configured.
  if (socketPath.find('\0') != std::string::npos) {
    SetLastError(kErrorInvalidName);
    return false;
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    SetLastErrorFromErrno(error);
    return false;
  }
  mFd = fd;
  return true;
}

bool SyslogClient::Send(int severity, std::string_view tag, std::string_view text) {
  if (mFd < 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  const time_t now = std::time(nullptr);
  std::tm local{};
  // Stays in use when the local time cannot be worked out.
  char stamp[32] = "Jan  1 00:00:00";
  if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  // Facility 1 with severity 3 gives 1 * 8 + 3 = 11, sent as "<11>".
  std::string message = "<" + std::to_string(kSyslogFacilityUser * 8 + severity) + ">" + stamp +
                        " " + std::string(tag) + "[" + std::to_string(::getpid()) +
                        "]: " + Cp1252ToUtf8(text);
  // MSG_NOSIGNAL asks for an error instead of a SIGPIPE, which could end the host process.
  const ssize_t sent = ::send(mFd, message.data(), message.size(), MSG_NOSIGNAL);
  if (sent < 0 || static_cast<size_t>(sent) != message.size()) {
    SetLastErrorFromErrno(sent < 0 ? errno : EMSGSIZE);
    return false;
  }
  return true;
}

bool SyslogClient::Close() {
  if (mFd < 0) return true;
  const int fd = mFd;
  // Forgotten before the close, so that a failed close is not repeated on a number that may by
  // then belong to another file.
  mFd = -1;
  if (::close(fd) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace Platform
