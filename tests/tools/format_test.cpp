/*
 * Checks number formatting, locale-style number text, small stream helpers, a pointer hash and a
 * scoped lock. The locale tests feed settings text in, read a format from it and apply that format
 * to a number held as text. Separators are set by hand where needed, so the results do not depend
 * on the machine's locale.
 */
#include "tools/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/host_settings.h"

namespace {

TEST(NumberText, Integers) {
  EXPECT_EQ(LongToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(ULongToString(UINT32_MAX), "4294967295");
  struct Case {
    int32_t width, value;
    const char* want;
  } cases[] = {{2, 5, "05"}, {4, 123, "0123"}, {2, 123, "123"}, {0, 7, "7"}, {4, -5, "00-5"}};
  // The width is a minimum, so 123 in width 2 stays whole. Zeros go in front of the finished text,
  // sign included: -5 in width 4 is "-5" with two zeros before it, "00-5".
  for (const auto& c : cases) EXPECT_EQ(ZeroPaddedInt(c.width, c.value), c.want);
}

TEST(NumberText, DoubleToString) {
  EXPECT_EQ(DoubleToString(2.5, 3), "2.500");
  EXPECT_EQ(DoubleToString(1.0, 0), "1");
  // A negative digit count takes the number of decimals from the user's locale.
  EXPECT_EQ(DoubleToString(1.0, -1),
            std::string("1.") + std::string(UserLocaleNumberFormat().fractionDigits, '0'));
  // 1e300 in fixed notation is 301 digits: produced whole, never cut.
  const ZRString big = DoubleToString(1e300, 2);
  // 301 digits, the point and 2 decimals make 304 characters, far more than a small fixed buffer
  // would hold.
  EXPECT_EQ(304u, big.Length());
  EXPECT_EQ('1', big[0]);
}

TEST(LocaleNumberFormat, StyleSettingsComeFromTheUsersLocale) {
  struct Case {
    const char* intl;
    int32_t leadingZero, negativeOrder, fractionDigits;
    const char* localized;  // of -0.5
  } cases[] = {
      {"", 1, 1, 2, "-0.500"},
      {"iLZero=0\niNegNumber=0x3\niDigits=4\n", 0, 3, 4, ".500-"},
      {"iNegNumber=0\niDigits=012\n", 1, 0, 9, "(0.500)"},  // base 0: octal 12, cut to 9
  };
  // Values are parsed with their base prefix, so 0x3 is 3. Order 0 puts a negative number in
  // parentheses, 1 puts the sign in front and 3 behind. Without a leading zero, -0.5 under order 3
  // becomes ".500-".
  for (const Case& c : cases) {
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText(std::string("[intl]\n") + c.intl));
    const LocaleNumberFormat f = ReadUserLocaleNumberFormat();
    EXPECT_EQ(c.leadingZero, f.leadingZero) << c.intl;
    EXPECT_EQ(c.negativeOrder, f.negativeOrder) << c.intl;
    EXPECT_EQ(c.fractionDigits, f.fractionDigits) << c.intl;
    LocaleNumberFormat english;  // the separators of the process's locale may differ
    english.leadingZero = f.leadingZero;
    english.negativeOrder = f.negativeOrder;
    ZRString s("-0.5");
    LocalizeNumberText(s, english);
    EXPECT_EQ(s, c.localized) << c.intl;
  }
  // The settings are shared by the process; later tests must not see the last case's style.
  Platform::ReplaceHostSettings(Platform::HostSettings());
}

TEST(LocalizeNumberText, EnglishStyle) {
  const LocaleNumberFormat english;
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"1234567", "1,234,567"},
      {"1234.5", "1,234.500"},
      {"-1234", "-1,234"},
      {"0.12345", "0.123"},
      {"999.9996", "1,000.000"},
      {"12", "12"},
      {"abc", "abc"},
      {"1.2.3", "1.2.3"},
      {"", ""},
      {"-", "-"},
  };
  // Whole numbers are only grouped; a number with a point is also rounded to three decimals.
  // Rounding comes before grouping: 999.9996 becomes 1000.000 and only then needs its separator.
  // Text that is not a number is left as it is.
  for (const auto& c : cases) {
    ZRString s(c.in);
    LocalizeNumberText(s, english);
    EXPECT_EQ(s, c.want) << c.in;
  }
  LocaleNumberFormat german;
  german.decimalSeparator = ",";
  german.thousandsSeparator = ".";
  ZRString s("1234.5");
  LocalizeNumberText(s, german);
  EXPECT_EQ(s, "1.234,500");
}

TEST(Streams, NullStreamAndStreamToString) {
  NullStream null;
  const std::string chunk(1024, 'x');
  for (int i = 0; i < 1024; ++i) null << chunk;
  null.flush();
  EXPECT_TRUE(null.good());
  std::ostringstream empty;
  EXPECT_EQ(StreamToString(empty), "");
  std::ostringstream some;
  some << "a" << 1;
  EXPECT_EQ(StreamToString(some), "a1");
}

TEST(PointerHash, Values) {
  EXPECT_EQ(9u, PointerHash(8));
  EXPECT_EQ(0u, PointerHash(0));
}

TEST(CriticalSectionDR, GuardIsReentrantAndReleasesOnUnwind) {
  // Such locks live until the process ends, as the module's own do.
  static CriticalSectionDR lock;
  try {
    CriticalSectionDR::Acquire outer(lock);
    CriticalSectionDR::Acquire inner(lock);
    // Thrown with the lock held twice, so unwinding has to run both guards' destructors.
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(lock.Section().TryEnter());
  // Balances the successful try above and leaves the static lock free.
  lock.Section().Leave();
}

}  // namespace
