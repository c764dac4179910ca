// The system's 8-bit texts are Windows-1252; these convert them where text crosses into UTF-8
// (XML, files of the host) or UTF-16 (the host's Unicode interfaces).
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// Every byte has a character; the five bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as Windows does.
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Cp1252ToUtf8(std::string_view text);

// One byte's code point, as above; and the byte of a code point, -1 when the page has none.
char16_t Cp1252ToCodePoint(unsigned char byte);
int CodePointToCp1252(char32_t codePoint);

// Characters outside Windows-1252 become '?'; malformed UTF-8 sequences become '?' per byte.
std::string Utf16ToCp1252(std::u16string_view text);
std::string Utf8ToCp1252(std::string_view text);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace Platform
