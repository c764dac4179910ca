// The diagnostic console stream: an output stream whose buffer collects characters and hands
// them to the host's log console, and the module's own diagnostic streams, which the module
// writes instead of the host's standard streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/critical_section.h"
#include "tools/zrstring.h"

class COMStreamBuf : public std::streambuf {
 public:
  static constexpr uint32_t kBufferSize = 1024;

  // Finds, creates and registers the console of the ProgID; ZRXmsg on failure.
  explicit COMStreamBuf(const ZRString& progId);
  ~COMStreamBuf() override;
  COMStreamBuf(const COMStreamBuf&) = delete;
  COMStreamBuf& operator=(const COMStreamBuf&) = delete;

  // Hands one text to the console; false when it cannot be reached or fails the write.
  bool Send(const std::u16string& text);

  // Lets go of the console: later text goes nowhere. The buffer itself stays usable, so that a
  // writer that still holds it never touches freed memory.
  void Disconnect();

 protected:
  int_type overflow(int_type ch) override;
  // A piece goes into the buffer as a whole, never mixed with another thread's characters.
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Adds n characters (a full buffer is taken when the next character arrives) or, with flush,
  // takes what waits; then sends what was taken, in the order in which it was taken.
  void Put(const char* s, size_t n, bool flush);

  std::atomic<uint32_t> mCookie{0};
  uint32_t mLength = 0;
  std::unique_ptr<char[]> mBuffer;
  Platform::CriticalSection mLock;
  std::mutex mSendLock;  // taken inside mLock, held while sending: pieces leave in order
};

class COMStream : public std::ostream {
 public:
  explicit COMStream(const ZRString& progId);
  ~COMStream() override;
  COMStreamBuf* Buffer() const { return mBuf; }

 private:
  COMStreamBuf* mBuf;
};

// The module's standard output and standard error streams (the error stream unit-buffered and
// tied to the output stream). Their buffer never changes and is never destroyed: it collects
// each thread's characters until its line ends and hands the line whole to the current sink; a
// flush hands no half line (what never ends leaves at 1024 characters or as its thread ends). The sink discards everything until the module's attach sets its console
// stream's buffer, and again after its detach.
std::ostream& DiagnosticOut();
std::ostream& DiagnosticErr();
// Sets the sink of the diagnostic streams; returns the previous one. A sink that was set must
// stay valid until the process ends: a writer on another thread may still be inside it.
std::streambuf* SetDiagnosticSink(std::streambuf* sink);
// A stream buffer that drops everything and lives until the process ends.
std::streambuf* DiscardSink();
