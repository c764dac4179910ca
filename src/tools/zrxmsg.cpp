/*
 * Turns numeric error codes into message text. Win32 codes go through FindWin32Error, while
 * structured-exception codes and component HRESULTs are searched for in small constant tables from
 * the top down. Each of the three functions has a fallback text for a code it does not find, and
 * none keeps state between calls.
 */
#include "tools/zrxmsg.h"

#include <cstdio>

#include "platform/codepage.h"
#include "tools/win32_errors.h"

ZRString Win32ErrorText(uint32_t code) {
  if (const Win32ErrorRow* row = FindWin32Error(code)) {
    // A null name or text counts as empty, so the "--" separator is present in either case. The
    // first operand has to be a ZRString, because + cannot join two plain character pointers.
    return ZRString(row->name ? row->name : "") + "--" + (row->text ? row->text : "");
  }
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", code);
  return ZRString("WIN32 error code not found: ") + digits;
}

namespace {
struct SeName {
  uint32_t code;
  const char* name;
};
constexpr SeName kSeNames[] = {
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
};
}  // namespace

const char* StructuredExceptionName(uint32_t code) {
  for (const SeName& row : kSeNames)
    if (row.code == code) return row.name;
  return "Unknown Structured Exception";
}

namespace {
struct HrText {
  uint32_t hr;
  const char* text;
};
// Texts for the HRESULTs that our component layer produces.
constexpr HrText kHrTexts[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x800401F0, "CoInitialize has not been called."},
    {0x800401F3, "Invalid class string"},
    {0x80040154, "Class not registered"},
    {0x8007000E, "Not enough storage is available to complete this operation."},
    {0x80070057, "The parameter is incorrect."},
};
}  // namespace

ZRString ComErrorText(const Platform::ComError& error) {
  if (error.HasErrorInfo()) return ZRString(Platform::Utf16ToCp1252(error.Description()));
  // Failure HRESULTs are negative as signed values; the unsigned form makes the table comparison,
  // the mask and the range test below work.
  const auto hr = static_cast<uint32_t>(error.HResult());
  for (const HrText& row : kHrTexts)
    if (row.hr == hr) return ZRString(row.text);
  // Win32 errors wrapped as HRESULTs carry the system's text of the Win32 code.
  if ((hr & 0xFFFF0000u) == 0x80070000u) {
    // For example, 0x80070005 is looked up as Win32 code 5. 0x8007000E and 0x80070057 never get
    // here, as kHrTexts answers them first. A code without a row falls through to the generic
    // texts.
    if (const Win32ErrorRow* row = FindWin32Error(hr & 0xFFFF)) return ZRString(row->text);
  }
  char text[64];
  if (hr >= 0x80040200u && hr <= 0x8004FFFFu) {  // the dispatch range carries an error number
    // 0x80040201 gives "IDispatch error #1".
    std::snprintf(text, sizeof text, "IDispatch error #%d", static_cast<int>(hr - 0x80040200u));
  } else {
    std::snprintf(text, sizeof text, "Unknown error 0x%0X", hr);
  }
  return ZRString(text);
}
