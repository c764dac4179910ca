/*
 * Pins down the common Modbus formats in both directions: names to codes, registers to numbers or
 * texts, and values back to registers. Tables of cases run through the Decode and Encode helpers,
 * which fill a record or descriptor and call one shared generic formatter. Failure takes several
 * forms that the tests keep apart: an unknown format makes decoding return false, bad registers
 * clear the valid flag, a refused encoding yields no words, and a wrong size or text throws
 * ZRXmsg. Local times depend on the process-wide zone, which WithZone sets around a callback.
 */
#include "xlvyr/modbus/modbus_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_settings.h"
#include "tools/zrxmsg.h"

namespace XLVYR {
namespace {

using Words = std::vector<uint16_t>;

// The common formats; the meter family's own are tested with its formatter.
const ModbusFormatter& F() {
  // A plain ModbusFormatter in place of the process instance, so that PF32 and codes 45 to 49 are
  // unknown here. It is created on first use and deliberately kept until the process ends.
  static const ModbusFormatter* generic = new ModbusFormatter;
  return *generic;
}

ModbusDecodeRecord Decode(int32_t format, const Words& words, uint32_t mask = 0xFFFFFFFF,
                          bool check = false, double notAvailable = 0.0) {
  ModbusDecodeRecord r;
  r.format = format;
  r.mask = mask;
  r.notAvailableCheck = check;
  r.notAvailableValue = notAvailable;
  EXPECT_TRUE(F().Decode(words.data(), static_cast<uint32_t>(words.size()), r)) << format;
  return r;
}

// Returns just the words that the formatter reports as written, so a refused format gives an empty
// vector. The 0xEEEE filling makes a counted but unwritten register show up in the comparison. A
// count of 0 takes the size from the format; the refusal tests pass their own.
Words Encode(int32_t format, double value, uint32_t count = 0) {
  ModbusRequestDescriptor d;
  d.format = format;
  d.value = value;
  Words out(count ? count : F().RegisterCount(format), 0xEEEE);
  const uint32_t n = F().Encode(d, out.data(), static_cast<uint32_t>(out.size()));
  out.resize(n);
  return out;
}

// Gives the message of the exception, or an empty string when the text is accepted; the number of
// words written is not looked at.
std::string EncodeError(int32_t format, const ZRString& text, uint32_t count) {
  ModbusRequestDescriptor d;
  d.format = format;
  d.text = text;
  Words out(count);
  try {
    F().Encode(d, out.data(), count);
  } catch (const ZRXmsg& e) {
    return e.Message().Str();
  }
  return "";
}

// Several names may share one code, as U16-21, UINT16 and PACKEDBOOL do. The mask does not simply
// follow the register width: S16-1-15 takes one register but gets the full 32-bit mask.
TEST(ModbusFormatNames, ExactNamesGiveCodeAndMask) {
  struct Case {
    const char* name;
    int32_t code;
    uint32_t mask;
    bool dateTime;
  } cases[] = {
      {"U16-21", 0, 0xFFFF, false},
      {"UINT16", 0, 0xFFFF, false},
      {"PACKEDBOOL", 0, 0xFFFF, false},
      {"SINT16", 1, 0xFFFF, false},
      {"U16-12", 2, 0xFFFF, false},
      {"S16-12", 3, 0xFFFF, false},
      {"UINT32", 4, 0xFFFFFFFF, false},
      {"S32-4321", 5, 0xFFFFFFFF, false},
      {"U32-2143", 6, 0xFFFFFFFF, false},
      {"S32-1234", 9, 0xFFFFFFFF, false},
      {"U32-MFP", 10, 0xFFFFFFFF, false},
      {"S32-M10K-4321", 11, 0xFFFFFFFF, false},
      {"IEEEFLOAT", 14, 0xFFFFFFFF, false},
      {"SWAPPEDFLOAT", 15, 0xFFFFFFFF, false},
      {"U48-M10K-21-65", 18, 0xFFFFFFFF, false},
      {"S64-21-87", 23, 0xFFFFFFFF, false},
      {"S16-1-15", 24, 0xFFFFFFFF, false},
      {"PF-NEXUS", 25, 0xFFFFFFFF, false},
      {"PACKEDBCD", 27, 0xFFFFFFFF, false},
      {"ASCII-REVERSE", 29, 0xFFFFFFFF, false},
      {"U16-12-ARRAY", 31, 0xFFFFFFFF, false},
      {"MASKEDBOOL", 32, 0xFFFF, false},
      {"INVERTEDMASKEDBOOL", 33, 0xFFFF, false},
      {"DATETIME4_UTC", 34, 0xFFFFFFFF, true},
      {"DATETIME3_LOCAL", 38, 0xFFFFFFFF, true},
      {"DATETIME_YMDHMS_LOCAL", 41, 0xFFFFFFFF, true},
      {"F64-12-78", 44, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    ModbusFormatSetting s;
    ASSERT_TRUE(F().ParseFormat(c.name, s)) << c.name;
    EXPECT_EQ(c.code, s.format) << c.name;
    EXPECT_EQ(c.mask, s.mask) << c.name;
    EXPECT_EQ(c.dateTime, s.readTimeIsValue) << c.name;
  }
  // Names must match exactly, without case folding or trimming. The MBF_ names and the digits that
  // DescribeFormat prints are not accepted as input.
  for (const char* bad : {"uint32", "UINT32 ", " UINT32", "", "MBF_U16_21", "37", "PF32"}) {
    ModbusFormatSetting s;
    // A value that the failed lookup must leave alone, so a caller keeps its earlier setting.
    s.format = 99;
    EXPECT_FALSE(F().ParseFormat(bad, s)) << bad;
    EXPECT_EQ(99, s.format) << bad;
  }
}

TEST(ModbusFormatNames, RegisterCountsAndDescriptions) {
  // Codes without an entry count as one register. That includes 45, which takes four registers in
  // the formatter that implements it.
  const std::pair<int32_t, uint16_t> counts[] = {
      {0, 1},  {4, 2},  {16, 4}, {18, 3}, {25, 1}, {34, 4},   {35, 3}, {37, 4}, {38, 3}, {39, 3},
      {40, 6}, {41, 6}, {42, 6}, {43, 4}, {44, 4}, {1000, 1}, {45, 1}, {-1, 1}, {999, 1}};
  for (const auto& [code, n] : counts) EXPECT_EQ(n, F().RegisterCount(code)) << code;
  EXPECT_EQ(1, F().RegisterCountOf(MBF_ASCII, 8)) << "counts of the table win";
  EXPECT_EQ(14, F().EffectiveFormat(14, true));

  // A code without a name is printed as its decimal digits. Having a name does not mean being
  // supported: 45 is named here although this formatter cannot decode it.
  const std::pair<int32_t, const char*> names[] = {{0, "MBF_U16_21"},
                                                   {10, "MBF_U32_M10k_4321"},
                                                   {16, "MBF_U64_M10k_21_87"},
                                                   {29, "MBF_ASCII_Reverse"},
                                                   {33, "MBF_InvertedMaskedBool"},
                                                   {41, "MBF_DateTime_YMDhms_LOCAL"},
                                                   {44, "MBF_F64_12_78"},
                                                   {1000, "MBF_Device_Specific"},
                                                   {37, "37"},
                                                   {45, "MBF_DateTime_IEC870_LOCAL"},
                                                   {50, "50"},
                                                   {-1, "-1"}};
  for (const auto& [code, name] : names) EXPECT_EQ(name, DescribeFormat(code)) << code;
}

struct NumberCase {
  int32_t format;
  Words words;
  double want;
  // Rows that leave this out test the unmasked value.
  uint32_t mask = 0xFFFFFFFF;
};

TEST(ModbusDecode, IntegerFormats) {
  // The modulo-10000 formats add up base 10000 digits: {12345, 6789} in format 10 is 12345 * 10000
  // + 6789, and format 16 starts with the lowest digit, so {1, 2, 3, 4} is 1 + 2e4 + 3e8 + 4e12.
  // In the signed ones each register has its own sign: {0xFFFF, 0xFFF6} is -1 * 10000 - 10. A mask
  // selects bits without shifting them, and in format 24 it applies before the sign is read, so
  // 0x7FFF turns 0x8005 from -5 into 5.
  const NumberCase cases[] = {
      {0, {0x1234}, 52, 0x00FF},
      {0, {0x8001}, 32769},
      {32, {0x00F0}, 0x10, 0x0010},
      {1, {0xFFFE}, -2},
      {2, {0x3412}, 0x1234},
      {3, {0xFEFF}, -2},
      {24, {0x8005}, -5},
      {24, {0x0005}, 5},
      {24, {0x8005}, 5, 0x7FFF},
      {4, {0x0001, 0x0002}, 65538},
      {5, {0xFFFF, 0xFFFE}, -2},
      {4, {0xFFFF, 0xFFFE}, 0xFFFE, 0xFFFF},
      {6, {0x0001, 0x0002}, 131073},
      {7, {0xFFFE, 0xFFFF}, -2},
      {10, {12345, 6789}, 123456789},
      {11, {0xFFFF, 0xFFF6}, -10010},
      {12, {6789, 12345}, 123456789},
      {13, {0xFFF6, 0xFFFF}, -10010},
      {16, {1, 2, 3, 4}, 4000300020001},
      {16, {9998, 9999, 9999, 9999}, 9999999999999998},
      {17, {0xFFFF, 0, 0, 0xFFFF}, -1000000000001},
      {18, {1, 2, 3}, 300020001},
      {19, {0xFFFF, 0xFFFF, 0xFFFF}, -100010001},
      {20, {0, 1, 0, 2}, 4294967298},
      {21, {0xFFFF, 0xFFFF, 0, 2}, -4294967294},
      {22, {2, 0, 1, 0}, 4294967298},
      {23, {2, 0, 0xFFFF, 0xFFFF}, -4294967294},
  };
  for (const auto& c : cases) {
    const auto r = Decode(c.format, c.words, c.mask);
    ASSERT_TRUE(r.valid) << c.format;
    EXPECT_EQ(0, r.kind);
    // Exact comparison works even for 9999999999999998: it lies above 2^53, but doubles there
    // still hold the even integers.
    EXPECT_EQ(c.want, r.number) << c.format;
  }
}

TEST(ModbusDecode, FloatPowerFactorAndBcdFormats) {
  // In format 25 the thousands digit settles the sign: 500 and 2999 are negative, 1500 and 3500
  // positive. Format 26 holds one decimal digit per byte and drops the high nibble, so 0xF1F2 is
  // 12. Format 27 holds four digits per register and does not check them: 0x00A1 is 10 * 10 + 1 =
  // 101.
  const NumberCase cases[] = {
      {14, {0x3F80, 0x0000}, 1.0},
      {15, {0x0000, 0x3F80}, 1.0},
      {14, {0xC020, 0x0000}, -2.5},
      {43, {0x3FF8, 0, 0, 0}, 1.5},
      {44, {0, 0, 0, 0x3FF8}, 1.5},
      {25, {500}, -0.5},
      {25, {1500}, 0.5},
      {25, {3500}, 0.5},
      {25, {0}, -0.0},
      {25, {2999}, -0.999},
      {26, {0x0102, 0x0304}, 1234},
      {26, {0xF1F2}, 12},
      {27, {0x1234, 0x5678}, 12345678},
      {27, {0x00A1}, 101},  // a nibble above 9 is added as it is
  };
  for (const auto& c : cases) {
    const auto r = Decode(c.format, c.words, c.mask);
    ASSERT_TRUE(r.valid) << c.format;
    EXPECT_DOUBLE_EQ(c.want, r.number) << c.format;
  }
}

TEST(ModbusDecode, ValuesThatAreNotValid) {
  struct Case {
    const char* what;
    int32_t format;
    Words words;
    bool check;
    // What the pattern is compared with depends on the format. Swapped and modulo-10000 formats
    // compare the finished result: {0xFFFF, 0xFFFF} in format 11 is -10001, that is 0xFFFFD8EF.
    // Floats compare their raw bits, 0x3F800000 for 1.0. Dates compare single registers, and for
    // format 34 the first three decide. Rows without check are refused for their content or
    // length.
    double pattern;
  } cases[] = {
      {"16-bit pattern", 0, {0xFFFF}, true, 0xFFFF},
      {"16 bits compare the low half", 1, {0xFFFF}, true, 0x1FFFF},
      {"swapped 16-bit result", 2, {0xFF00}, true, 0x00FF},
      {"sign-magnitude", 24, {0x8000}, true, 0x8000},
      {"32-bit pattern", 4, {0xFFFF, 0xFFFF}, true, 0xFFFFFFFF},
      {"signed 32-bit pattern", 5, {0x8000, 0x0000}, true, 0x80000000},
      {"swapped 32-bit pattern", 6, {0x0000, 0x8000}, true, 0x80000000},
      {"modulo-10000 result", 10, {0, 1}, true, 1},
      {"signed modulo-10000 result", 11, {0xFFFF, 0xFFFF}, true, 0xFFFFD8EF},
      {"float pattern", 14, {0x3F80, 0x0000}, true, 0x3F800000},
      {"float NaN", 14, {0x7FC0, 0x0001}, false, 0},
      {"swapped float NaN", 15, {0x0000, 0xFFC0}, false, 0},
      {"64-bit modulo sum", 16, {9999, 9999, 9999, 9999}, false, 0},
      {"signed 64-bit modulo sum", 17, {0xD8F1, 0xD8F1, 0xD8F1, 0xD8F1}, false, 0},
      {"power factor 4000", 25, {4000}, false, 0},
      {"empty text", 28, {}, false, 0},
      {"empty array", 30, {}, false, 0},
      {"three-register date", 38, {0xFFFF, 0xFFFF, 0xFFFF}, true, 0xFFFF},
      {"four-register date", 34, {0xFFFF, 0xFFFF, 0xFFFF, 0x0000}, true, 0xFFFF},
      {"six-register date", 40, {1, 1, 1, 1, 1, 1}, true, 1},
      {"too few registers", 4, {0x0001}, false, 0},
      {"too few for a date", 40, {2024, 1, 1, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    const auto r = Decode(c.format, c.words, 0xFFFFFFFF, c.check, c.pattern);
    EXPECT_FALSE(r.valid) << c.what;
    EXPECT_EQ(0.0, r.number) << c.what << ": left untouched";
  }
  // Without the check the patterns are values.
  EXPECT_TRUE(Decode(0, {0xFFFF}).valid);
  EXPECT_TRUE(Decode(4, {0xFFFF, 0xFFFF}).valid);
  // Formats that test nothing stay valid on the pattern.
  EXPECT_TRUE(Decode(20, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFFFFFF, true, 0xFFFF).valid);
}

TEST(ModbusDecode, UnsupportedFormats) {
  const uint16_t words[8] = {};
  // Here the return value itself is false, unlike bad registers, which clear valid. Codes 8 and 9
  // can still be encoded, so support has to be looked up per direction.
  for (int32_t code : {8, 9, 37, 39, 42, 45, 49, 1000, -1}) {
    ModbusDecodeRecord r;
    r.format = code;
    EXPECT_FALSE(F().Decode(words, 8, r)) << code;
  }
}

TEST(ModbusDecode, TextsAndArrays) {
  struct Case {
    int32_t format;
    Words words;
    // For format 28 the two mask bytes trim the ends of the text: 0xFF00 drops the last byte of
    // the last register, 0x00FF the first byte of the first. A trailing NUL is kept unless it is
    // trimmed this way.
    uint32_t mask;
    std::string want;
  } cases[] = {
      {28, {0x4142, 0x4300}, 0xFFFFFFFF, std::string("ABC\0", 4)},
      {28, {0x4142, 0x4300}, 0xFF00, "ABC"},
      {28, {0x4142, 0x4300}, 0x00FF, std::string("BC\0", 3)},
      {28, {0x4142}, 0xFFFF, "AB"},
      {29, {0x4241}, 0xFFFFFFFF, "AB"},
      {31, {0x0102}, 0xFFFFFFFF, "\x01\x02"},
      {30, {0x0102}, 0xFFFFFFFF, "\x02\x01"},
  };
  for (const auto& c : cases) {
    const auto r = Decode(c.format, c.words, c.mask);
    ASSERT_TRUE(r.valid) << c.format;
    EXPECT_EQ(1, r.kind);
    EXPECT_EQ(c.want, r.text.Str()) << c.format << " mask " << c.mask;
  }
  const Words many(130, 0x4141);
  // 130 registers are cut to 125, two bytes each, without making the record invalid.
  EXPECT_EQ(250u, Decode(28, many).text.Length()) << "at most 125 registers";
}

// The packed layout holds month and day, year since 1900 and hour, minute and second: 0x0C1F is
// December 31, 0x7C17 is 1900 + 124 at 23 h, 0x3B3B is 59:59. Milliseconds are signed and reduced
// modulo 1000, so 1250 adds 0.25 and 0xFF06 takes 0.25 away. Fields out of range carry over
// instead of being refused. Format 40 has one register per field, with a signed year.
TEST(ModbusDecode, UtcDateTimes) {
  struct Case {
    int32_t format;
    Words words;
    double want;
    bool check = false;
  } cases[] = {
      {35, {0x0C1F, 0x7C17, 0x3B3B}, 1735689599},  // 2024-12-31 23:59:59
      {34, {0x0C1F, 0x7C17, 0x3B3B, 250}, 1735689599.25},
      {34, {0x0C1F, 0x7C17, 0x3B3B, 1250}, 1735689599.25},
      {34, {0x0C1F, 0x7C17, 0x3B3B, 0xFF06}, 1735689599 - 0.25},  // -250 ms
      {34, {0x0C1F, 0x7C17, 0x3B3B, 0xFFFF}, 1735689599, true},   // r3 alone: no ms
      {35, {0x0D01, 0x7C00, 0x0000}, 1735689600},                 // month 13 carries into the year
      {35, {0x0101, 0x4600, 0x0000}, 0},
      {35, {0x0101, 0x0000, 0x0000}, -2208988800},  // 1900: before 1970, still a date
      {35, {0x0101, 0xFF00, 0x0000}, 5838048000},   // 2155: past 2038
      {40, {2024, 12, 31, 23, 59, 59}, 1735689599},
      {40, {1969, 12, 31, 23, 59, 59}, -1},         // the instant before 1970 is a real time
      {40, {2024, 2, 30, 0, 0, 0}, 1709251200},     // carried to 2024-03-01
      {40, {0xFFFF, 1, 1, 0, 0, 0}, -62198755200},  // year -1
  };
  for (const auto& c : cases) {
    // The pattern is passed for each row but matters just where check is set.
    const auto r = Decode(c.format, c.words, 0xFFFFFFFF, c.check, 0xFFFF);
    ASSERT_TRUE(r.valid) << c.format << " " << c.want;
    EXPECT_DOUBLE_EQ(c.want, r.number) << c.format;
  }
}

// Runs f with the host's zone taken from TZ.
void WithZone(const char* tz, const std::function<void()>& f) {
  // Empty settings carry no time zone rule, which leaves the zone to TZ.
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
  ::setenv("TZ", tz, 1);
  f();
  ::unsetenv("TZ");
}

TEST(ModbusDecode, LocalDateTimesUnderTwoZones) {
  struct Zone {
    const char* tz;
    double bias;  // seconds added to local standard time
  } zones[] = {{"EST5EDT,M3.2.0,M11.1.0", 5 * 3600}, {"<+0530>-5:30", -5.5 * 3600}};
  for (const auto& z : zones) {
    WithZone(z.tz, [&] {
      // In the first zone 23:59:59 local is 04:59:59 UTC on the next day, 5 * 3600 seconds later.
      // In the second, which is east of UTC, the instant is 19800 seconds earlier.
      EXPECT_DOUBLE_EQ(1735689599 + z.bias, Decode(38, {0x0C1F, 0x7C17, 0x3B3B}).number) << z.tz;
      EXPECT_DOUBLE_EQ(1735689599.5 + z.bias, Decode(36, {0x0C1F, 0x7C17, 0x3B3B, 500}).number);
      EXPECT_DOUBLE_EQ(1735689599 + z.bias, Decode(41, {2024, 12, 31, 23, 59, 59}).number);
      // Summer dates read as standard time too: the registers hold local standard time.
      EXPECT_DOUBLE_EQ(1719792000 + z.bias, Decode(41, {2024, 7, 1, 0, 0, 0}).number);
      // Encoding reverses the bias: the instant of a local wall time must give the same registers
      // as that wall time written as UTC.
      EXPECT_EQ(Encode(35, 1735689599), Encode(38, 1735689599 + z.bias)) << z.tz;
      EXPECT_EQ(Encode(40, 1735689599), Encode(41, 1735689599 + z.bias)) << z.tz;
      EXPECT_DOUBLE_EQ(1735689599, Decode(35, {0x0C1F, 0x7C17, 0x3B3B}).number) << "UTC stays";
    });
  }
}

// Plain integers keep their low 16 bits in a 16-bit format, so 70000 becomes 4464, while the
// 64-bit formats stop at their largest value. A value a few units in the last place below an
// integer is taken as that integer: 1.15 * 100000 comes out just under 115000 and is written as
// 65536 + 49464. Negative modulo-10000 values are split with the sign in each part, so -10010
// becomes -1 and -10.
TEST(ModbusEncode, IntegerAndFloatFormats) {
  struct Case {
    int32_t format;
    double value;
    Words want;
  } cases[] = {
      {0, 0x1234, {0x1234}},
      {0, 70000, {70000 - 65536}},
      {1, -2, {0xFFFE}},
      {32, 1, {1}},
      {2, 0x1234, {0x3412}},
      {3, -2, {0xFEFF}},
      {4, 65538, {1, 2}},
      {5, -2, {0xFFFF, 0xFFFE}},
      {6, 131073, {1, 2}},
      {8, 0x12345678, {0x7856, 0x3412}},
      {9, -2, {0xFEFF, 0xFFFF}},
      {10, 123456789, {12345, 6789}},
      {11, -10010, {0xFFFF, 0xFFF6}},
      {12, 123456789, {6789, 12345}},
      {13, -10010, {0xFFF6, 0xFFFF}},
      {14, 1.0, {0x3F80, 0}},
      {15, 1.0, {0, 0x3F80}},
      {14, 1e300, {0x7F80, 0}},  // beyond a single: infinity
      {16, 4000300020001, {1, 2, 3, 4}},
      {17, -1000000000001, {0xFFFF, 0, 0, 0xFFFF}},
      {18, 300020001, {1, 2, 3}},
      {19, -100010001, {0xFFFF, 0xFFFF, 0xFFFF}},
      {20, 4294967298, {0, 1, 0, 2}},
      {21, -2, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}},
      {22, 4294967298, {2, 0, 1, 0}},
      {23, -2, {0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF}},
      {43, 1.5, {0x3FF8, 0, 0, 0}},
      {44, 1.5, {0, 0, 0, 0x3FF8}},
      {0, 12.9, {12}},  // truncated toward zero
      {1, -12.9, {0xFFF4}},
      {0, 0.29 * 100, {29}},  // 28.999999999999996 is taken as 29
      // Only a few units in the last place snap: large fractions are truncated.
      {4, 4294967295.9, {0xFFFF, 0xFFFF}},
      {4, 999999999.7, {0x3B9A, 0xC9FF}},
      {4, 1000000000.0 - 1e-7, {0x3B9A, 0xCA00}},  // one unit below 10^9
      // A single rounds to nearest: FLT_MAX stays finite, twice it is infinite.
      {14, 3.4028235e38, {0x7F7F, 0xFFFF}},
      {15, -3.4028235e38, {0xFFFF, 0xFF7F}},
      {14, 3.4028235677e38, {0x7F7F, 0xFFFF}},  // just below the half-way point
      {14, 3.4028235678e38, {0x7F80, 0}},
      // The unsigned 64-bit formats cover 2^63 to 2^64 - 1.
      {20, 9223372036854775808.0 + 4096, {0x8000, 0, 0, 0x1000}},
      {22, 9223372036854775808.0 + 4096, {0x1000, 0, 0, 0x8000}},
      {20, 18446744073709549568.0, {0xFFFF, 0xFFFF, 0xFFFF, 0xF800}},
      {20, 1e30, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {21, 1e30, {0x7FFF, 0xFFFF, 0xFFFF, 0xFFFF}},
      {4, 1.15 * 100000, {1, 49464}},
      {0, std::nan(""), {0}},
  };
  for (const auto& c : cases) {
    // Comparing whole vectors also checks the number of registers written.
    EXPECT_EQ(c.want, Encode(c.format, c.value)) << c.format << " " << c.value;
  }
}

TEST(ModbusEncode, DateTimes) {
  EXPECT_EQ((Words{0x0C1F, 0x7C17, 0x3B3B}), Encode(35, 1735689599));
  EXPECT_EQ((Words{0x0C1F, 0x7C17, 0x3B3B, 250}), Encode(34, 1735689599.25));
  // The milliseconds belong to the second written, never to the next one.
  EXPECT_EQ((Words{0x0C1F, 0x7C17, 0x3B3B, 599}), Encode(34, 1735689599.6));
  // Rounding this to 1000 ms would leave the field's range, so the fraction is cut off.
  EXPECT_EQ((Words{0x0C1F, 0x7C17, 0x3B3B, 999}), Encode(34, 1735689599.9995));
  EXPECT_EQ((Words{2024, 12, 31, 23, 59, 59}), Encode(40, 1735689599));
  // Instants before 1970 must round down to their own second and day, not toward zero.
  EXPECT_EQ((Words{1969, 12, 31, 23, 59, 59}), Encode(40, -1));
  // Times that the fields cannot hold are not written.
  EXPECT_EQ(Words{}, Encode(35, 5838048000.0 + 366 * 86400));  // 2156
  // The year byte covers 1900 to 2155, and one second outside that yields no words. NaN is refused
  // here as well, whereas the integer formats write it as 0.
  EXPECT_EQ(Words{}, Encode(35, -2208988801.0));               // 1899
  EXPECT_EQ(Words{}, Encode(40, 1e300));
  EXPECT_EQ(Words{}, Encode(34, std::nan("")));
}

TEST(ModbusEncode, Texts) {
  ModbusRequestDescriptor d;
  d.format = MBF_ASCII;
  d.text = "ABCD";
  Words out(3, 0xEEEE);
  // The result counts the registers that the text fills, not the size of the buffer, which is
  // still written to its end.
  EXPECT_EQ(2u, F().Encode(d, out.data(), 3));
  EXPECT_EQ((Words{0x4142, 0x4344, 0}), out) << "the rest is zero-filled";
  d.format = MBF_ASCII_Reverse;
  EXPECT_EQ(2u, F().Encode(d, out.data(), 2));
  EXPECT_EQ(0x4241, out[0]);
  d.format = MBF_U16_21_ARRAY;
  // The length is given explicitly, so the bytes are taken as binary data and not as a terminated
  // string.
  d.text = ZRString::FromBytes(2, "\x34\x12");
  EXPECT_EQ(1u, F().Encode(d, out.data(), 1));
  EXPECT_EQ(0x1234, out[0]) << "the bytes of a word as they lie in memory";
  // An empty text writes nothing and raises no error.
  d.text = "";
  EXPECT_EQ(0u, F().Encode(d, out.data(), 1));

  EXPECT_EQ("Multiple register write request contains odd number of bytes: 3",
            EncodeError(MBF_ASCII, "ABC", 2));
  // 252 bytes need 126 registers and the buffer has that many, so the limit of 125 is what refuses
  // them; the 250 bytes below just meet it.
  EXPECT_EQ("Multiple register write request exceeds maximum number of registers allowed",
            EncodeError(MBF_ASCII, ZRString(std::string(252, 'x')), 126));
  EXPECT_EQ("", EncodeError(MBF_ASCII, ZRString(std::string(250, 'x')), 125));
  EXPECT_EQ("Modbus write of 1 registers does not fit format MBF_ASCII (2 registers)",
            EncodeError(MBF_ASCII, "ABCD", 1));
}

TEST(ModbusEncode, RefusedFormatsAndSizes) {
  // Codes 24 to 27 can be decoded but not encoded. Four registers are offered, so room is not the
  // reason for the empty result.
  for (int32_t code : {24, 25, 26, 27, 37, 39, 42, 45, 1000, -1}) {
    EXPECT_EQ(Words{}, Encode(code, 1, 4)) << code;
  }
  ModbusRequestDescriptor d;
  d.format = MBF_U32_4321;
  d.value = 1;
  Words out(4);
  try {
    F().Encode(d, out.data(), 1);
    // Reached when nothing is thrown; without it the test would pass silently.
    FAIL() << "a 32-bit value into one register";
  } catch (const ZRXmsg& e) {
    EXPECT_EQ("Modbus write of 1 registers does not fit format MBF_U32_4321 (2 registers)",
              e.Message());
  }
  // Too many registers are an error for a number, while a text may be shorter than its buffer and
  // is zero-filled.
  EXPECT_THROW(F().Encode(d, out.data(), 4), ZRXmsg) << "words never set";
}

}  // namespace
}  // namespace XLVYR
