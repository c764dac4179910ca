#include "tools/comstream.h"

#include <cstring>
#include <string>
#include <vector>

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
  Disconnect();
}

void COMStreamBuf::Disconnect() {
  const uint32_t cookie = mCookie.exchange(0);
  if (cookie != 0) Platform::RevokeInterfaceFromGlobal(cookie);
}

bool COMStreamBuf::Send(const std::u16string& text) {
  const uint32_t cookie = mCookie.load();
  if (cookie == 0) return false;
  const auto console =
      std::dynamic_pointer_cast<Platform::HostLogConsole>(Platform::GetInterfaceFromGlobal(cookie));
  if (!console) return false;
  return !Platform::Failed(console->WriteLogMsg(text));
}

void COMStreamBuf::Put(const char* s, size_t n, bool flush) {
  std::vector<std::u16string> taken;
  std::unique_lock<std::mutex> sending;
  {
    std::lock_guard<Platform::CriticalSection> hold(mLock);
    for (size_t i = 0; i < n; ++i) {
      if (mLength == kBufferSize) {
        taken.push_back(ToConsoleText(mBuffer.get(), mLength));
        mLength = 0;
      }
      mBuffer[mLength++] = s[i];
    }
    if (flush && mLength != 0) {
      taken.push_back(ToConsoleText(mBuffer.get(), mLength));
      mLength = 0;
    }
    // Taken before the buffer is let go, so that pieces reach the console in buffer order;
    // the sending itself runs outside the buffer's lock.
    if (!taken.empty()) sending = std::unique_lock<std::mutex>(mSendLock);
  }
  for (const std::u16string& text : taken) Send(text);
}

COMStreamBuf::int_type COMStreamBuf::overflow(int_type ch) {
  try {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      Put(nullptr, 0, false);
    } else {
      const char c = traits_type::to_char_type(ch);
      Put(&c, 1, false);
    }
  } catch (...) {
  }
  return 0;
}

std::streamsize COMStreamBuf::xsputn(const char* s, std::streamsize n) {
  try {
    if (n > 0) Put(s, static_cast<size_t>(n), false);
  } catch (...) {
  }
  return n;
}

int COMStreamBuf::sync() {
  try {
    Put(nullptr, 0, true);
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

// Each thread's characters wait in a line of its own until the line ends, grows to a console
// buffer or is flushed; then the line goes to the sink in one piece.
struct PendingLine {
  std::string text;
};
// Plain values, so that they stay readable while the thread's other thread-locals are being
// destroyed; the owner below hands what is left of the line, frees it and marks the thread as
// done.
thread_local PendingLine* tPending = nullptr;
thread_local bool tPendingGone = false;
void HandRest(std::string& text);
struct PendingOwner {
  bool armed = false;
  ~PendingOwner() {
    PendingLine* line = tPending;
    tPending = nullptr;
    tPendingGone = true;
    if (line != nullptr && !line->text.empty()) HandRest(line->text);
    delete line;
  }
};
thread_local PendingOwner tPendingOwner;

class DiagnosticBuf : public std::streambuf {
 public:
  std::streambuf* SetSink(std::streambuf* sink) { return mSink.exchange(sink); }

  // What is left of an ending thread's line.
  void HandRest(std::string& text) {
    try {
      Hand(text);
      mSink.load()->pubsync();
    } catch (...) {
    }
  }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return 0;
    const char c = traits_type::to_char_type(ch);
    Collect(&c, 1);
    return 0;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > 0) Collect(s, static_cast<size_t>(n));
    return n;
  }

  // A flush hands no half line: the unit-buffered error stream flushes after every insertion,
  // and a line written in pieces must still reach the sink whole. Whole lines left in Collect;
  // a line that never ends leaves when it fills a console buffer or when its thread ends.
  int sync() override {
    mSink.load()->pubsync();
    return 0;
  }

 private:
  static PendingLine* Pending() {
    if (tPending == nullptr && !tPendingGone) {
      tPendingOwner.armed = true;
      tPending = new PendingLine;
    }
    return tPending;
  }

  void Collect(const char* s, size_t n) {
    try {
      PendingLine* line = Pending();
      if (line == nullptr) {  // the thread is ending: no line of its own any more
        mSink.load()->sputn(s, static_cast<std::streamsize>(n));
        return;
      }
      line->text.append(s, n);
      const size_t end = line->text.rfind('\n');
      if (end != std::string::npos) {
        Hand(line->text, end + 1);
      } else if (line->text.size() >= COMStreamBuf::kBufferSize) {
        Hand(line->text);
      }
    } catch (...) {
    }
  }

  void Hand(std::string& text, size_t n = std::string::npos) {
    if (n > text.size()) n = text.size();
    mSink.load()->sputn(text.data(), static_cast<std::streamsize>(n));
    text.erase(0, n);
  }

  std::atomic<std::streambuf*> mSink{DiscardSink()};
};

struct DiagnosticStreams {
  DiagnosticBuf buffer;
  std::ostream out{&buffer};
  std::ostream err{&buffer};
  DiagnosticStreams() {
    err.setf(std::ios::unitbuf);
    err.tie(&out);
  }
};

DiagnosticStreams& Streams() {
  static DiagnosticStreams* streams = new DiagnosticStreams;
  return *streams;
}

void HandRest(std::string& text) {
  Streams().buffer.HandRest(text);
}

}  // namespace

std::ostream& DiagnosticOut() {
  return Streams().out;
}

std::ostream& DiagnosticErr() {
  return Streams().err;
}

std::streambuf* SetDiagnosticSink(std::streambuf* sink) {
  return Streams().buffer.SetSink(sink != nullptr ? sink : DiscardSink());
}
