/*
 * Converts text between code page 1252, UTF-8 and UTF-16. Each conversion walks its input one
 * character at a time, decodes it to a code point and appends that in the target encoding; no
 * state is kept between calls. The text conversions report no errors: malformed Unicode decodes to
 * U+FFFD, which stays in Unicode output and becomes '?' in the code page.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>

namespace Platform {
namespace {

// Code points of the bytes 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ByteToUnit(unsigned char b) {
  return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
}

// Inverse of ByteToUnit, or -1 when the page lacks the character. U+20AC is found at index 0 and
// gives 0x80, whereas U+0080 gives -1 because no byte maps to it; U+0081 maps to itself through
// the table.
int CodePointToPage(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

char CodePointToByte(char32_t cp) {
  const int b = CodePointToPage(cp);
  return b < 0 ? '?' : static_cast<char>(b);
}

// U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not checked here; the
// decoders below have already turned them into U+FFFD.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Returns U+FFFD for malformed input.
char32_t NextUtf8(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 && b0 < 0xF5 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  // Bytes 0x80 to 0xC1 end here: continuation bytes without a lead, and C0 and C1, which could
  // only begin overlong forms. One byte is consumed, so the caller's loop still advances.
  if (extra < 0) return 0xFFFD;
  // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0x0F, and cp goes 0x2, 0x82,
  // 0x20AC.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return 0xFFFD;
    const auto b = static_cast<unsigned char>(text[i]);
    // The offending byte is not consumed, so it is decoded afresh: E2 41 gives U+FFFD and then
    // 'A'.
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  // Rejects values that are well formed bitwise but not allowed: overlong E0 80 80 (0), surrogate
  // ED A0 80 (0xD800) and F4 90 80 80 (0x110000). The whole sequence is consumed for one U+FFFD.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  return cp;
}

// Decodes one UTF-16 code point at text[i]; advances i. Lone surrogates give U+FFFD.
char32_t NextUtf16(std::u16string_view text, size_t& i) {
  char32_t u = text[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      char32_t lo = text[i++];
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
    // Only the high surrogate is consumed; the unit after it is decoded on its own in the next
    // call.
    return 0xFFFD;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return 0xFFFD;
  return u;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, which splits into D83D and
    // DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

char16_t Cp1252ToCodePoint(unsigned char byte) {
  return ByteToUnit(byte);
}

// Unlike the text conversions, this returns -1 for a character outside the page, so a caller can
// tell it from a real '?'.
int CodePointToCp1252(char32_t codePoint) {
  return CodePointToPage(codePoint);
}

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += ByteToUnit(static_cast<unsigned char>(c));
  return out;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  // Only a lower bound: a byte from 0x80 up grows to two or three bytes, and the string then
  // reallocates.
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, ByteToUnit(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // The loop has no increment because NextUtf16 advances i by one or two units; a surrogate pair
  // therefore yields a single '?'.
  for (size_t i = 0; i < text.size();) out += CodePointToByte(NextUtf16(text, i));
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += CodePointToByte(NextUtf8(text, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextUtf16(text, i));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf16(out, NextUtf8(text, i));
  return out;
}

}  // namespace Platform
