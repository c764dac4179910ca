#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace Platform {

namespace {

thread_local int64_t tWriteBudget = -1;

std::string ErrnoText(const char* step, int err) {
  return std::string(step) + ": " + std::strerror(err);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool CloseChecked(int fd) {
  // A failed close may report a write that the disk refused late; EINTR leaves the state open
  // to doubt, so it counts as a failure too.
  return ::close(fd) == 0;
}

// Writes the temporary file and flushes it; the temporary name in tmp.
bool WriteTemporary(const std::string& path, const void* data, size_t size, std::string& tmp,
                    std::string& reason) {
  tmp = TemporaryFileName(path);
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = ErrnoText("create", errno);
    return false;
  }
  if (!WriteAll(fd, data, size) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = err;
    reason = ErrnoText("write", err);
    return false;
  }
  if (!CloseChecked(fd)) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    reason = ErrnoText("close", err);
    return false;
  }
  return true;
}

bool RenameInto(const std::string& tmp, const std::string& path, std::string& reason) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    reason = ErrnoText("rename", err);
    return false;
  }
  if (!SyncParentDirectory(path)) {
    // The new content is in place; only its durability across a power loss is in doubt.
    reason = ErrnoText("sync directory", errno);
    return false;
  }
  return true;
}

}  // namespace

// One fixed name beside path: a crash leaves at most one stale copy per file, which the next
// write replaces. The writers of one file are serialised by their owners.
std::string TemporaryFileName(const std::string& path) {
  return path + ".tmp";
}

void SetWriteFailureAfter(int64_t bytes) {
  tWriteBudget = bytes;
}

bool WriteAll(int fd, const void* data, size_t n, int64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    size_t chunk = n;
    bool fail = false;
    if (tWriteBudget >= 0) {
      if (static_cast<uint64_t>(tWriteBudget) < chunk) {
        chunk = static_cast<size_t>(tWriteBudget);
        fail = true;
      }
      tWriteBudget -= static_cast<int64_t>(chunk);
    }
    if (chunk == 0 && fail) {
      errno = ENOSPC;
      return false;
    }
    const ssize_t w = offset >= 0 ? ::pwrite(fd, p, chunk, offset) : ::write(fd, p, chunk);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    if (offset >= 0) offset += w;
  }
  return true;
}

bool SyncParentDirectory(const std::string& path) {
  const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& reason) {
  std::string tmp;
  if (!WriteTemporary(path, data, size, tmp, reason)) return false;
  return RenameInto(tmp, path, reason);
}

bool WriteFileAtomicallyWithBackup(const std::string& path, const std::string& backup,
                                   const void* data, size_t size, std::string& reason) {
  std::string tmp;
  if (!WriteTemporary(path, data, size, tmp, reason)) return false;
  // The current file gets a second name, which then replaces the backup in one step: at every
  // moment the file and the backup each hold a complete content.
  const std::string link = TemporaryFileName(backup);
  ::unlink(link.c_str());  // a stale one of a crash
  if (::link(path.c_str(), link.c_str()) == 0) {
    if (::rename(link.c_str(), backup.c_str()) != 0) ::unlink(link.c_str());
  }
  return RenameInto(tmp, path, reason);
}

bool MakeDirectories(const std::string& path, std::string& reason) {
  if (path.empty()) return true;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;  // the root
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      reason = ErrnoText("mkdir", errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = "not a directory: " + path;
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::optional<std::string> ReadBoundedFile(const std::string& path, size_t minBytes,
                                           size_t maxBytes, std::string& reason, bool* missing,
                                           bool* sizeRefused) {
  if (missing) *missing = false;
  if (sizeRefused) *sizeRefused = false;
  const int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, reason);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT;
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = ErrnoText("stat", errno);
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < minBytes || size > maxBytes) {
    reason = "bad file size " + std::to_string(size);
    if (sizeRefused) *sizeRefused = true;
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? ErrnoText("read", errno) : "short read";
      ::close(fd);
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace Platform
