/*
 * Runs a table of texts through StrToLong32 and compares the value, the characters consumed and
 * the overflow flag with what C strtol gives when long has 32 bits.
 */
#include "tools/strtol32.h"

#include <gtest/gtest.h>

TEST(StrToLong32, ReadsLikeStrtolWithA32BitLong) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
    // Counts leading spaces and the sign too: "  -42x" gives 2 + 1 + 2 = 5. A number out of range
    // is clamped but still read to its last digit.
    uint32_t consumed;
    bool overflow;
  } cases[] = {
      {"17:", 10, 17, 2, false},
      {"  -42x", 10, -42, 5, false},
      {"+7", 10, 7, 2, false},
      {"", 10, 0, 0, false},
      {"  x", 10, 0, 0, false},  // nothing read: nothing consumed, spaces included
      {"-", 10, 0, 0, false},
      {"2147483647", 10, INT32_MAX, 10, false},
      {"2147483648", 10, INT32_MAX, 10, true},
      {"-2147483648", 10, INT32_MIN, 11, false},
      {"-2147483649", 10, INT32_MIN, 11, true},
      {"99999999999999999999999", 10, INT32_MAX, 23, true},
      {"0x1F", 16, 31, 4, false},
      {"0x1F", 0, 31, 4, false},
      {"010", 0, 8, 3, false},
      {"0x", 0, 0, 1, false},  // "0" read, the x is not a prefix without digits
      {"7fffffff", 16, INT32_MAX, 8, false},
  };
  for (const auto& c : cases) {
    const StrToLong32Result r = StrToLong32(c.text, c.base);
    EXPECT_EQ(c.value, r.value) << c.text;
    EXPECT_EQ(c.consumed, r.consumed) << c.text;
    EXPECT_EQ(c.overflow, r.overflow) << c.text;
  }
}
