// The calling thread's last-error value (one per thread, like the system's) and the mapping of
// POSIX error numbers onto the Win32 codes that the rest of the system reports and names.
#pragma once

#include <cstdint>

namespace Platform {

// Win32 codes that the platform layer itself reports.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorWaitNoChildren = 128;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorAbandonedWait0 = 735;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorInternalError = 1359;

uint32_t GetLastError();
void SetLastError(uint32_t code);

// errno value -> Win32 code; 0 gives 0, numbers without a closer match give
// kErrorInternalError. Every result is one of the constants above.
uint32_t Win32CodeFromErrno(int error);
// Sets the last error from an errno value and returns the Win32 code.
uint32_t SetLastErrorFromErrno(int error);

}  // namespace Platform
