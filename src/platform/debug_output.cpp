/*
 * Appends text to the configured file, looking up the path and opening the file anew for each
 * call, so changed settings take effect at once; a failure to open or write is silently dropped.
 */
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/host_settings.h"
#include "platform/regular_file.h"

namespace Platform {

void OutputDebugString(std::string_view text) {
  const auto path = CurrentHostSettings()->Get("Debug", "OutputFile");
  if (!path || path->empty() || text.empty()) return;
  std::string reason;
  const int fd = OpenRegularFile(*path, O_WRONLY | O_APPEND | O_CREAT, reason);
  if (fd < 0) return;
  // O_APPEND places the one write at the end, whole.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace Platform
