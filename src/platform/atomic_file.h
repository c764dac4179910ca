// Whole-file writes that a crash or a full disk never leaves torn: the bytes go to a temporary
// file in the same directory, which is flushed to disk and renamed over the old file, and the
// directory itself is flushed; the old file stays intact until the rename. Also the bounded
// reading of such files and the creation of their directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// Writes size bytes as the new content of path (the temporary file is TemporaryFileName(path);
// one writer per path at a time). False with the reason (and errno) when any step fails; path
// then still holds its old content (or is still missing). What stands at path is replaced, never
// written through: a link there is replaced by the file.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& reason);

// The temporary file of a whole-file write of path, which a crash may leave behind.
std::string TemporaryFileName(const std::string& path);

// Like WriteFileAtomically, but first keeps the current file, when there is one, as backup
// (replacing the previous backup in one rename), so that some good copy always exists.
bool WriteFileAtomicallyWithBackup(const std::string& path, const std::string& backup,
                                   const void* data, size_t size, std::string& reason);

// Writes all n bytes at offset (or at the current position when offset is negative), retrying
// short writes; false with errno on failure. Every write of this layer goes through it.
bool WriteAll(int fd, const void* data, size_t n, int64_t offset = -1);

// Flushes the directory that holds path (the entry of a renamed or created file).
bool SyncParentDirectory(const std::string& path);

// Creates the directory and all its missing parents; an existing directory is success.
bool MakeDirectories(const std::string& path, std::string& reason);

// The content of the regular file path when its size lies in [minBytes, maxBytes]; nullopt
// with the reason otherwise. missing is set when the file does not exist; sizeRefused when it
// exists but its size lies outside the range. Opened without blocking; a link at path is refused,
// never followed.
std::optional<std::string> ReadBoundedFile(const std::string& path, size_t minBytes,
                                           size_t maxBytes, std::string& reason,
                                           bool* missing = nullptr, bool* sizeRefused = nullptr);

// Test seam: the writes of the calling thread fail with ENOSPC once this many more bytes have
// been written (negative: never). Stands for a disk that fills at byte k.
void SetWriteFailureAfter(int64_t bytes);

}  // namespace Platform
