/*
 * Checks conversions between code page 1252, UTF-8 and UTF-16, as round trips over the byte values
 * 1 to 255 and on chosen characters.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, Cp1252RoundTrips) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(all, Platform::Utf8ToCp1252(Platform::Cp1252ToUtf8(all)));
  EXPECT_EQ(all, Platform::Utf16ToCp1252(Platform::Cp1252ToUtf16(all)));
}

TEST(CodePage, KnownCharacters) {
  EXPECT_EQ(u"\u00e9\u20ac", Platform::Cp1252ToUtf16("\xE9\x80"));
  EXPECT_EQ("\xC3\xA9\xE2\x82\xAC", Platform::Cp1252ToUtf8("\xE9\x80"));
  EXPECT_EQ("?", Platform::Utf16ToCp1252(u"\u4e2d"));  // not in the code page
  EXPECT_EQ("a?", Platform::Utf8ToCp1252("a\xC3"));    // truncated sequence
  // A code point above U+FFFF takes four bytes in UTF-8 and a surrogate pair in UTF-16.
  EXPECT_EQ("\xF0\x9F\x98\x80", Platform::Utf16ToUtf8(u"\U0001F600"));
  EXPECT_EQ(u"\U0001F600", Platform::Utf8ToUtf16("\xF0\x9F\x98\x80"));
}

}  // namespace
