/*
 * Parses a signed 32-bit number by gathering its magnitude in 64 bits and applying limit and sign
 * at the end.
 */
#include "tools/strtol32.h"

bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

StrToLong32Result StrToLong32(const char* text, int base) {
  StrToLong32Result r;
  if (!text) return r;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Without a hexadecimal digit after it, the x is no prefix: 0xg reads just the 0, consumed 1.
  const bool hexPrefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16;
  if ((base == 0 || base == 16) && hexPrefix) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  // The magnitude is kept in 64 bits and stops growing once past the 32-bit range.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  const char* digits = p;
  for (; DigitValue(*p) < base; ++p) {
    // Digits past the limit are still stepped over, so consumed covers the whole number.
    if (magnitude <= limit) magnitude = magnitude * static_cast<uint64_t>(base) + DigitValue(*p);
  }
  if (p == digits) return r;
  r.consumed = static_cast<uint32_t>(p - text);
  if (magnitude > limit) {
    r.overflow = true;
    magnitude = limit;
  }
  // Negated in 64 bits, since 2147483648 has no positive 32-bit form.
  r.value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
  return r;
}
