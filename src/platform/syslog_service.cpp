#include "platform/syslog_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/codepage.h"
#include "platform/host_settings.h"
#include "platform/regular_file.h"

namespace Platform {

namespace {

class FileSystemLog : public SystemLogService {
 public:
  HRESULT LogMessage(int32_t severity, const std::u16string& source, int32_t number,
                     const std::u16string& text, const std::u16string& origin,
                     const std::u16string& extra) override {
    const auto path = CurrentHostSettings()->Get("SystemLog", "File");
    // No system log is configured: nothing to write to, which is no failure (each message's
    // local copy is on the console already).
    if (!path || path->empty()) return 0;
    std::string line = std::to_string(severity) + '\t' + Utf16ToUtf8(source) + '\t' +
                       std::to_string(number) + '\t' + Utf16ToUtf8(text) + '\t' +
                       Utf16ToUtf8(origin) + '\t' + Utf16ToUtf8(extra) + '\n';
    std::string reason;
    const int fd = OpenRegularFile(*path, O_WRONLY | O_APPEND | O_CREAT, reason);
    if (fd < 0) {
      throw ComError(kHrFail,
                     Utf8ToUtf16("Cannot open the system log file '" + *path + "': " + reason));
    }
    // One write with O_APPEND: lines of concurrent writers never mix.
    const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
    return n == static_cast<ssize_t>(line.size()) ? 0 : kHrFail;
  }
};

}  // namespace

void EnsureDefaultSystemLogService() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltinComponent(kSystemLogServiceProgId,
                             [] { return std::make_shared<FileSystemLog>(); });
  });
}

}  // namespace Platform
