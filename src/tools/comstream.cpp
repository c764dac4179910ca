#include "tools/comstream.h"

#include <cstring>
#include <optional>

#include "platform/codepage.h"
#include "platform/components.h"
#include "platform/host_console.h"
#include "tools/format.h"
#include "tools/zrxmsg.h"

namespace {

std::u16string ToConsoleText(const char* chars, uint32_t n) {
  // One UTF-16 unit per Windows-1252 character.
  return Platform::Cp1252ToUtf16(std::string_view(chars, n));
}

}  // namespace

COMStreamBuf::COMStreamBuf(const ZRString& progId) : mBuffer(new char[kBufferSize]) {
  // The process's interface table always exists here; creating the reference cannot fail.
  const std::string id = progId.Str();
  Platform::EnsureDefaultHostLogConsole();
  if (!Platform::IsComponentRegistered(id)) throw ZRXmsg("Could not find display console CLSID");
  std::shared_ptr<Platform::HostLogConsole> console;
  try {
    console = Platform::CreateComponentAs<Platform::HostLogConsole>(id);
  } catch (const Platform::ComError& e) {
    // The component's own description says why, for the operator who reads the attach failure.
    if (e.HasErrorInfo() && !e.Description().empty()) {
      throw ZRXmsg("Could not establish display console connection (" + ComErrorText(e) + ")");
    }
    throw ZRXmsg("Could not establish display console connection");
  }
  try {
    mCookie = Platform::RegisterInterfaceInGlobal(console);
  } catch (const Platform::ComError&) {
    throw ZRXmsg("Could not register display console with GIT");
  }
}

COMStreamBuf::~COMStreamBuf() {
  // Waiting characters are dropped, as the host's console may already be gone.
  if (mCookie != 0) Platform::RevokeInterfaceFromGlobal(mCookie);
  mCookie = 0;
}

bool COMStreamBuf::Send(const std::u16string& text) {
  const auto console = std::dynamic_pointer_cast<Platform::HostLogConsole>(
      Platform::GetInterfaceFromGlobal(mCookie));
  if (!console) return false;
  return !Platform::Failed(console->WriteLogMsg(text));
}

COMStreamBuf::int_type COMStreamBuf::overflow(int_type ch) {
  try {
    std::optional<std::u16string> full;
    {
      std::lock_guard<Platform::CriticalSection> hold(mLock);
      if (mLength == kBufferSize) {
        full = ToConsoleText(mBuffer.get(), mLength);
        mLength = 0;
      }
      if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        mBuffer[mLength++] = traits_type::to_char_type(ch);
      }
    }
    // Sent outside the lock, so a slow console never holds up other writers' characters.
    if (full) Send(*full);
  } catch (...) {
  }
  return 0;
}

int COMStreamBuf::sync() {
  try {
    std::optional<std::u16string> waiting;
    {
      std::lock_guard<Platform::CriticalSection> hold(mLock);
      if (mLength != 0) {
        waiting = ToConsoleText(mBuffer.get(), mLength);
        mLength = 0;
      }
    }
    if (waiting) Send(*waiting);
  } catch (...) {
  }
  return 0;
}

COMStream::COMStream(const ZRString& progId)
    : std::ostream(nullptr), mBuf(new COMStreamBuf(progId)) {
  rdbuf(mBuf);
}

COMStream::~COMStream() {
  rdbuf(nullptr);
  delete mBuf;
}

std::streambuf* DiscardSink() {
  static NullStreambuf* sink = new NullStreambuf;
  return sink;
}

namespace {

struct DiagnosticStreams {
  std::ostream out{DiscardSink()};
  std::ostream err{DiscardSink()};
  DiagnosticStreams() {
    err.setf(std::ios::unitbuf);
    err.tie(&out);
  }
};

DiagnosticStreams& Streams() {
  static DiagnosticStreams* streams = new DiagnosticStreams;
  return *streams;
}

}  // namespace

std::ostream& DiagnosticOut() {
  return Streams().out;
}

std::ostream& DiagnosticErr() {
  return Streams().err;
}
