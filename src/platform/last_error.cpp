/*
 * Keeps one error code per thread and maps errno values onto Win32 codes; several errno values
 * share a code, so the mapping cannot be reversed.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace Platform {
namespace {
// Starts at 0 in each new thread; reading it does not clear it.
thread_local uint32_t tLastError = 0;
}

uint32_t GetLastError() {
  return tLastError;
}
void SetLastError(uint32_t code) {
  tLastError = code;
}

uint32_t Win32CodeFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
    // EAGAIN, which thread or process creation gives when a limit is reached, counts as a shortage
    // of resources.
    case EAGAIN:
      return kErrorNotEnoughMemory;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case ENOSYS:
    case ENOTSUP:
      return kErrorNotSupported;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
    case ERANGE:
    case ESPIPE:
      return kErrorInvalidParameter;
    case EPIPE:
      return kErrorBrokenPipe;
    case ENOSPC:
      return kErrorDiskFull;
    case ETIMEDOUT:
      return kErrorSemTimeout;
    case ECHILD:
      return kErrorWaitNoChildren;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EBUSY:
      return kErrorBusy;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EIO:
      return kErrorIoDevice;
    default:
      return kErrorInternalError;
  }
}

// Takes the number as an argument instead of reading errno, because calls such as posix_spawnp
// return it; ENOENT is stored and returned as 2.
uint32_t SetLastErrorFromErrno(int error) {
  const uint32_t code = Win32CodeFromErrno(error);
  SetLastError(code);
  return code;
}

}  // namespace Platform
