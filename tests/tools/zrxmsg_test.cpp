/*
 * Checks the texts that the error types build from numeric codes: Win32 and socket errors,
 * structured exceptions and COM errors. Codes with no known text are included for each kind, since
 * they must still give a usable message.
 */
#include "tools/zrxmsg.h"

#include <gtest/gtest.h>

namespace {

TEST(Win32ErrorText, KnownAndUnknownCodes) {
  // Unknown codes are printed as unsigned decimals, so 0xFFFFFFFF appears as 4294967295 and not as
  // -1.
  struct Case {
    uint32_t code;
    const char* want;
  } cases[] = {
      {0, "ERROR_SUCCESS--The operation completed successfully."},
      {2, "ERROR_FILE_NOT_FOUND--The system cannot find the file specified."},
      {5, "ERROR_ACCESS_DENIED--Access is denied."},
      {6, "ERROR_INVALID_HANDLE--The handle is invalid."},
      {10004, "WSAEINTR--Interrupted system call."},
      {10061, "WSAECONNREFUSED--Connection refused."},
      {123456, "WIN32 error code not found: 123456"},
      {0xFFFFFFFF, "WIN32 error code not found: 4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32ErrorText(c.code), c.want) << c.code;
  W32Xmsg e(2);
  EXPECT_EQ(2u, e.Code());
  EXPECT_EQ(e.Message(), Win32ErrorText(2));
}

TEST(StructuredException, Names) {
  EXPECT_STREQ("EXCEPTION_INT_DIVIDE_BY_ZERO", se_error(0xC0000094).Name());
  EXPECT_STREQ("EXCEPTION_ACCESS_VIOLATION", se_error(0xC0000005).Name());
  EXPECT_STREQ("EXCEPTION_NONCONTINUABLE_EXCEPTION", se_error(0xC0000025).Name());
  EXPECT_STREQ("Unknown Structured Exception", se_error(0xC00000FD).Name());
}

TEST(ZRXmsg, CopySharesMessage) {
  ZRXmsg a(ZRString("boom ") + "here");
  ZRXmsg b(a);
  // Copying the exception shares its text instead of duplicating it.
  EXPECT_TRUE(a.Message().SharesWith(b.Message()));
  EXPECT_EQ(b.Message(), "boom here");
}

TEST(ComErrorText, DescriptionOrSystemText) {
  using Platform::ComError;
  // A description, if given, wins over the system text even when it is empty, as the last row
  // shows. The description is UTF-16 and comes out with one byte for the accented letter, 0xE9.
  // The number in the IDispatch text is the code's offset from 0x80040200, here 5.
  struct Case {
    ComError error;
    const char* want;
  } cases[] = {
      {ComError(static_cast<Platform::HRESULT>(0x80004005)), "Unspecified error"},
      {ComError(static_cast<Platform::HRESULT>(0x800401F3)), "Invalid class string"},
      {ComError(static_cast<Platform::HRESULT>(0x80070005)), "Access is denied."},
      {ComError(static_cast<Platform::HRESULT>(0x80040205)), "IDispatch error #5"},
      {ComError(static_cast<Platform::HRESULT>(0x8123ABCD)), "Unknown error 0x8123ABCD"},
      {ComError(Platform::kHrFail, u"Caf\u00e9 closed"), "Caf\xe9 closed"},
      {ComError(Platform::kHrFail, u""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ComErrorText(c.error), c.want);
}

}  // namespace
