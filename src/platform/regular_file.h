// Opening outside files without ever blocking on them: a FIFO or a device under a configured
// name would otherwise stop the calling thread (at load, the host's loader) for ever.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Platform {

// The cap on a tree, map or stylesheet file: far beyond any device's, far below what would
// exhaust the host's memory.
inline constexpr size_t kMaxConfiguredFileBytes = size_t{64} << 20;

// Opens path with the given open flags (O_CLOEXEC is added) and keeps it only when it is a
// regular file; the descriptor is back in blocking mode. -1 and the reason otherwise, also for
// a name that holds a NUL character.
int OpenRegularFile(const std::string& path, int flags, std::string& reason);

// The whole content of a regular file of at most maxBytes; nullopt and the reason otherwise.
// missing is set when the file does not exist.
std::optional<std::string> ReadRegularFile(const std::string& path, size_t maxBytes,
                                           std::string& reason, bool* missing = nullptr);

}  // namespace Platform
