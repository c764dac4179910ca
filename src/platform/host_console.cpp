/*
 * Writes log texts as UTF-8 to a file descriptor, either a file opened for each created component
 * or one shared duplicate of standard error. The registration takes that duplicate first, so a
 * later rebinding of descriptor 2 does not redirect it.
 */
#include "platform/host_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/codepage.h"
#include "platform/host_settings.h"
#include "platform/regular_file.h"

namespace Platform {

namespace {

class FileConsole : public HostLogConsole {
 public:
  // An owned descriptor is closed with the object; the shared standard error must stay open for
  // later consoles.
  FileConsole(int fd, bool owned) : mFd(fd), mOwned(owned) {}
  ~FileConsole() override {
    if (mOwned) ::close(mFd);
  }

  HRESULT WriteLogMsg(const std::u16string& text) override {
    const std::string bytes = Utf16ToUtf8(text);
    size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from done; a failure can leave
    // the start of the text written.
    while (done < bytes.size()) {
      const ssize_t n = ::write(mFd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return kHrFail;
      }
      done += static_cast<size_t>(n);
    }
    return 0;
  }

 private:
  int mFd;
  bool mOwned;
};

int StandardErrorAtLoad() {
  // The duplicate gets the lowest free number from 3 up; a failure is kept as -1 and reported when
  // a console is created.
  static const int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  return fd;
}

}  // namespace

void EnsureDefaultHostLogConsole() {
  static std::once_flag once;
  std::call_once(once, [] {
    StandardErrorAtLoad();
    RegisterBuiltinComponent(kHostLogConsoleProgId, []() -> ComponentPtr {
      const auto path = CurrentHostSettings()->Get("HostLogConsole", "File");
      if (path && !path->empty()) {
        std::string reason;
        const int fd = OpenRegularFile(*path, O_WRONLY | O_APPEND | O_CREAT, reason);
        if (fd < 0) {
          throw ComError(
              kHrFail, Utf8ToUtf16("Cannot open the log console file '" + *path + "': " + reason));
        }
        return std::make_shared<FileConsole>(fd, true);
      }
      if (StandardErrorAtLoad() < 0) throw ComError(kHrFail, u"No standard error stream");
      return std::make_shared<FileConsole>(StandardErrorAtLoad(), false);
    });
  });
}

}  // namespace Platform
