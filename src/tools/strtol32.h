// The C library's string-to-long conversion with the 32-bit long of the original platform:
// leading white space, an optional sign, then digits of the base; a value beyond the 32-bit
// range saturates (as strtol does with ERANGE).
#pragma once

#include <cstdint>

struct StrToLong32Result {
  int32_t value = 0;
  uint32_t consumed = 0;  // characters read; 0 when no digits followed (value 0)
  bool overflow = false;
};

// The C locale's white space (blank, \t \n \v \f \r).
bool IsCSpace(char c);
// The value of a digit or letter in bases up to 36; 99 for any other character.
int DigitValue(char c);

// Base 10 or 16 ("0x" accepted for 16), or 0 for the base that the prefix names ("0x", "0").
StrToLong32Result StrToLong32(const char* text, int base = 10);
