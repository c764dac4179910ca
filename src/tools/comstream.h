// The diagnostic console stream: an output stream whose buffer collects characters and hands
// them to the host's log console, and the module's own diagnostic streams, which the module
// writes instead of the host's standard streams.
#pragma once

#include <cstdint>
#include <memory>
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

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  uint32_t mCookie = 0;
  uint32_t mLength = 0;
  std::unique_ptr<char[]> mBuffer;
  Platform::CriticalSection mLock;
};

class COMStream : public std::ostream {
 public:
  explicit COMStream(const ZRString& progId);
  ~COMStream() override;

 private:
  COMStreamBuf* mBuf;
};

// The module's standard output and standard error streams (the error stream unit-buffered and
// tied to the output stream). They discard everything until the module's attach points them at
// its console stream, and again after its detach. Never destroyed.
std::ostream& DiagnosticOut();
std::ostream& DiagnosticErr();
// A stream buffer that drops everything and lives until the process ends.
std::streambuf* DiscardSink();
