// The exception family: ZRXmsg carries one message text; W32Xmsg a Win32 error code and its
// text; se_error a structured (hardware) exception of one of the system's own threads.
#pragma once

#include <cstdint>

#include "platform/com_error.h"
#include "tools/zrstring.h"

class ZRXmsg {
 public:
  explicit ZRXmsg(const ZRString& message) : mMessage(message) {}
  ZRXmsg(const ZRXmsg&) = default;
  ZRXmsg& operator=(const ZRXmsg&) = default;
  virtual ~ZRXmsg() = default;

  ZRString Message() const { return mMessage; }

 private:
  ZRString mMessage;
};

// "<symbolic name>--<message text>" for a code of the Win32 error table, else
// "WIN32 error code not found: <code>".
ZRString Win32ErrorText(uint32_t code);

class W32Xmsg : public ZRXmsg {
 public:
  explicit W32Xmsg(uint32_t code) : ZRXmsg(Win32ErrorText(code)), mCode(code) {}
  uint32_t Code() const { return mCode; }

 private:
  uint32_t mCode;
};

// The name of a structured-exception code, or "Unknown Structured Exception".
const char* StructuredExceptionName(uint32_t code);

class se_error {
 public:
  explicit se_error(uint32_t code) : mCode(code), mName(StructuredExceptionName(code)) {}
  virtual ~se_error() = default;
  virtual const char* Name() const { return mName; }
  uint32_t Code() const { return mCode; }

 private:
  uint32_t mCode;
  const char* mName;
};

// The text of a failed component call: its description when it carried error information
// (empty when that description is empty), else the system's text for its HRESULT.
ZRString ComErrorText(const Platform::ComError& error);
