/*
 * Turns the platform's result codes for waits, events, mutexes and timers into return values or
 * exceptions that carry a code and its text. Constructors hand a new handle to the base class and
 * raise at once if it is empty. A failing call leaves its reason in the calling thread's last
 * error, so ThrowLastError has to follow it directly, before another call can overwrite the value.
 * A wait that reports an abandoned mutex first gives back what it took and then raises, so the
 * exception does not leave the caller as an unaware owner.
 */
#include "tools/win32.h"

#include <cstdio>

#include "platform/last_error.h"
#include "tools/win32_errors.h"

namespace Win32 {
namespace {

struct SocketText {
  uint32_t code;
  const char* text;
};

// Texts of the socket library's error list, searched in this order.
constexpr SocketText kSocketTexts[] = {
    {10013, "Permission denied. "},
    {10048, "Address already in use. "},
    {10049, "Cannot assign requested address. "},
    {10047, "Address family not supported by protocol family. "},
    {10037, "Operation already in progress. "},
    {10053, "Software caused connection abort. "},
    {10061, "Connection refused. "},
    {10054, "Connection reset by peer. "},
    {10039, "Destination address required. "},
    {10014, "Bad address. "},
    {10064, "Host is down."},
    {10065, "No route to host. "},
    {10036, "Operation now in progress. "},
    {10004, "Interrupted function call. "},
    {10022, "Invalid argument. "},
    {10056, "Socket is already connected. "},
    {10024, "Too many open files. "},
    {10040, "Message too long. "},
    {10050, "Network is down. "},
    {10052, "Network dropped connection on reset. "},
    {10051, "Network is unreachable. "},
    {10055, "No buffer space available."},
    {10042, "Bad protocol option. "},
    {10057, "Socket is not connected. "},
    {10038, "Socket operation on non-socket."},
    {10045, "Operation not supported. "},
    {10046, "Protocol family not supported. "},
    {10067, "Too many processes."},
    {10043, "Protocol not supported. "},
    {10041, "Protocol wrong type for socket. "},
    {10058, "Cannot send after socket shutdown. "},
    {10044, "Socket type not supported. "},
    {10060, "Connection timed out."},
    {10035, "Resource temporarily unavailable. "},
    {11001, "Host not found."},
    {6, "Specified event object handle is invalid."},
    {87, "One or more parameters are invalid."},
    {997, "Overlapped operations will complete later."},
    {996, "Overlapped I/O event object not in signaled state."},
    {8, "Insufficient memory available."},
    {10093, "Successful WSAStartup not yet performed."},
    {11004, "Valid name, no data record of requested type."},
    {11003, "This is a non-recoverable error."},
    {10107, "System call failure."},
    {10091, "Network subsystem is unavailable. "},
    {11002, "Non-authoritative host not found."},
    {10092, "WINSOCK.DLL version out of range."},
    {10101, "Graceful shutdown in progress."},
    {995, "Overlapped operation aborted."},
};

// The system's own message for a code. Our system knows the texts of the error table's system
// codes; the socket codes (10000 and above) have no system text here, so they take the socket
// table's texts.
const char* SystemMessage(uint32_t code) {
  // Codes from 10000 up are turned away before the lookup, so 10061 takes the socket table's text
  // whatever the error table holds. Low codes such as 6 or 995 reach the socket table only if the
  // error table gives no text.
  if (code >= 10000) return nullptr;
  const Win32ErrorRow* row = FindWin32Error(code);
  // A row with a null or empty text counts as no row, so the search goes on instead of yielding a
  // blank message.
  return (row != nullptr && row->text != nullptr && *row->text != '\0') ? row->text : nullptr;
}

// The attribute lets functions that return a value end with this call and no return statement.
[[noreturn]] void ThrowLastError() {
  throw Exception();
}

// Releases every mutex among the objects that a wait has just taken.
void ReleaseTaken(const std::vector<Platform::KernelHandle>& objects) {
  for (const auto& o : objects) {
    // The wait made this thread the owner of the mutexes it took, so the owner test passes over
    // objects that the thread does not hold.
    if (Platform::MutexOwner(o) == Platform::CurrentThreadId()) {
      Platform::ReleaseMutexObject(o);
    }
  }
}

}  // namespace

ZRString Exception::TextFor(uint32_t code) {
  if (const char* text = SystemMessage(code)) return ZRString(text);
  char buffer[512];
  for (const SocketText& row : kSocketTexts) {
    if (row.code == code) {
      std::snprintf(buffer, sizeof buffer, "WSA: %s", row.text);
      return ZRString(buffer);
    }
  }
  // The cast prints codes above 0x7FFFFFFF as negative numbers: 0x80004005 appears as -2147467259.
  std::snprintf(buffer, sizeof buffer, "Unknown Error Code: %d", static_cast<int>(code));
  return ZRString(buffer);
}

// The last error is read as the argument of the delegated constructor, before the text is built,
// so building the text cannot change the code that is reported.
Exception::Exception() : Exception(Platform::GetLastError()) {}

Exception::Exception(uint32_t code) : ZRXmsg(TextFor(code)), mCode(code) {}

bool Sync::Wait(uint32_t timeoutMs) {
  const uint32_t r = Platform::WaitForObject(mHandle, timeoutMs);
  if (r == Platform::kWaitObject0) return true;
  if (r == Platform::kWaitTimeout) return false;
  if (r == Platform::kWaitAbandoned0) {
    // An abandoned wait still grants ownership. Without this release the mutex would stay held by
    // a caller that saw only an exception.
    ReleaseTaken({mHandle});
    // The code is given explicitly because the wait itself did not fail and so the last error does
    // not describe this case.
    throw Exception(Platform::kErrorAbandonedWait0);
  }
  ThrowLastError();
}

Event::Event(bool manualReset, bool initiallySignalled)
    : Sync(Platform::CreateEventObject(manualReset, initiallySignalled)) {
  // Raising here means that no constructed Event has an empty handle; Mutex and WaitableTimer keep
  // the same rule.
  if (!mHandle) ThrowLastError();
}

void Event::Set() {
  if (!Platform::SetEventObject(mHandle)) ThrowLastError();
}

void Event::Reset() {
  if (!Platform::ResetEventObject(mHandle)) ThrowLastError();
}

Mutex::Mutex() : Sync(Platform::CreateMutexObject()) {
  if (!mHandle) ThrowLastError();
}

void Mutex::Acquire(uint32_t timeoutMs) {
  // A normal return therefore means that the caller owns the mutex; an abandoned one leaves
  // through the Exception raised in Wait.
  if (!Wait(timeoutMs)) throw AcquireTimeoutExc();
}

void Mutex::ReleaseMutex() {
  if (Platform::ReleaseMutexObject(mHandle)) return;
  // A refused release raises only when the last error is nonzero; with 0 the call returns
  // normally.
  if (Platform::GetLastError() != 0) ThrowLastError();
}

// Also swallows a failure to build the exception's text, so it can be used in destructors and
// during unwinding. The caller does not learn whether the release succeeded.
void Mutex::ReleaseNoThrow() noexcept {
  try {
    ReleaseMutex();
  } catch (...) {
  }
}

uint32_t Mutex::Owner() const {
  return Platform::MutexOwner(mHandle);
}

WaitableTimer::WaitableTimer(bool manualReset) : Sync(Platform::CreateTimerObject(manualReset)) {
  if (!mHandle) ThrowLastError();
}

void WaitableTimer::Set(uint32_t dueMs, uint32_t periodMs) {
  if (!Platform::SetTimerObject(mHandle, dueMs, periodMs)) ThrowLastError();
}

void WaitableTimer::Cancel() {
  if (!Platform::CancelTimerObject(mHandle)) ThrowLastError();
}

void SyncVector::Append(Sync* item) {
  // Room is requested in steps of 11: the twelfth item finds 11 of 11 places used and asks for 22.
  if (mItems.size() == mItems.capacity()) mItems.reserve(mItems.size() + 11);
  mItems.push_back(item);
}

namespace {
std::vector<Platform::KernelHandle> HandlesOf(const std::vector<Sync*>& items) {
  std::vector<Platform::KernelHandle> handles;
  handles.reserve(items.size());
  // A null item keeps its place as an empty handle, so a position in this list is also the
  // position in mItems that WaitAny reports.
  for (Sync* s : items) handles.push_back(s != nullptr ? s->Get() : nullptr);
  return handles;
}
}  // namespace

bool SyncVector::WaitAll() {
  const auto handles = HandlesOf(mItems);
  const uint32_t r = Platform::WaitForObjects(handles, true, kInfinite);
  if (r == Platform::kWaitTimeout) return false;
  if (r >= Platform::kWaitAbandoned0 && r < Platform::kWaitAbandoned0 + handles.size()) {
    // A wait for all has taken the whole set, so the full list is passed on, not just the
    // abandoned mutex that the result points to.
    ReleaseTaken(handles);
    throw Exception(Platform::kErrorAbandonedWait0);
  }
  if (r == Platform::kWaitFailed) ThrowLastError();
  return true;
}

int32_t SyncVector::WaitAny(uint32_t timeoutMs) {
  const auto handles = HandlesOf(mItems);
  const uint32_t r = Platform::WaitForObjects(handles, false, timeoutMs);
  if (r == Platform::kWaitTimeout) return -1;
  // A result below the number of handles is itself the index of the object taken.
  if (r < handles.size()) return static_cast<int32_t>(r);
  if (r >= Platform::kWaitAbandoned0 && r < Platform::kWaitAbandoned0 + handles.size()) {
    // Only one object was taken, and its index is the distance from the base code: kWaitAbandoned0
    // + 2 means handles[2]. The others must not be touched.
    ReleaseTaken({handles[r - Platform::kWaitAbandoned0]});
    throw Exception(Platform::kErrorAbandonedWait0);
  }
  ThrowLastError();
}

int CloseFile(FILE*& file) {
  if (file == nullptr) return 0;
  const int r = std::fclose(file);
  // The pointer is cleared even when fclose reports an error, since the stream may not be used
  // again either way. A second call then returns 0.
  file = nullptr;
  return r;
}

}  // namespace Win32
