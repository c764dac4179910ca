/*
 * Exercises format codes 45 to 49, four IEC 870-5 date-times and a power factor, on the
 * process-wide formatter. Register vectors pass through Decode, which expects the format to be
 * known and returns the record; the tests then judge its valid flag and number. IecWords and Utc
 * build the input and the expected instant of the local time cases without using the formatter.
 * The zone comes from process-wide state, the host settings or TZ, so it has to be set before
 * decoding.
 */
#include "xlvyr/modbus/kt2610_formatter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/host_settings.h"
#include "platform/timezone.h"
#include "xlvyr/map/translation_info.h"

namespace XLVYR {
namespace {

using Words = std::vector<uint16_t>;

const ModbusFormatter& F() {
  return ModbusFormatter::Instance();
}

// Two results are kept apart: a return of true from the formatter means that it knows the format,
// while r.valid tells whether the registers held a usable value. Bad registers therefore still
// pass the expectation in here and are left to the caller to judge.
ModbusDecodeRecord Decode(int32_t format, const Words& words, bool check = false,
                          double notAvailable = 0.0) {
  ModbusDecodeRecord r;
  r.format = format;
  r.notAvailableCheck = check;
  r.notAvailableValue = notAvailable;
  EXPECT_TRUE(F().Decode(words.data(), static_cast<uint32_t>(words.size()), r)) << format;
  return r;
}

// The high word comes first: 1.0f has the bits 0x3F800000 and gives {0x3F80, 0x0000}.
Words FloatWords(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return {static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits)};
}

// 2024-03-21 14:30:30.002 UTC in the IEC 870-5 layout.
const Words kIec = {0x0018, 0x0315, 0x0E1E, 0x7532};
// The last register of kIec, 0x7532, is 30002 ms into the minute. The DateTime3 formats yield
// these whole seconds, the DateTime formats add the 0.002.
constexpr double kIecSeconds = 1711031430.0;

TEST(KT2610Formatter, IsTheProcessFormatterAndNamesItsFormats) {
  EXPECT_NE(nullptr, dynamic_cast<const KT2610Formatter*>(&F()));
  struct Case {
    const char* name;
    int32_t code;
    bool readTime;
  } cases[] = {{"DATETIME_IEC870_LOCAL", 45, true},
               {"DATETIME_IEC870_UTC", 46, true},
               {"PF32", 47, false},
               {"DATETIME3_IEC870_LOCAL", 48, true},
               {"DATETIME3_IEC870_UTC", 49, true}};
  for (const Case& c : cases) {
    TranslationInfo entry;
    // Set before parsing, because a date-time format takes this handle over as its ReadTimeHandle;
    // PF32 leaves that at 0.
    entry.VYRHandle = 0x1234;
    ASSERT_TRUE(F().ParseFormat(ZRString(c.name), entry)) << c.name;
    EXPECT_EQ(c.code, entry.Format);
    EXPECT_EQ(0xFFFFFFFFu, entry.Mask);
    EXPECT_EQ(c.readTime, entry.HasReadTime) << c.name;
    EXPECT_EQ(c.readTime ? 0x1234u : 0u, entry.ReadTimeHandle) << c.name;
    // The DATETIME3 formats span four registers too, since seconds and milliseconds share the last
    // one.
    EXPECT_EQ(c.code == 47 ? 2 : 4, F().RegisterCount(c.code));
  }
  ModbusFormatSetting s;
  EXPECT_FALSE(F().ParseFormat(ZRString("pf32"), s));
  EXPECT_FALSE(F().ParseFormat(ZRString("DATETIME_IEC870_UTC "), s));
  ASSERT_TRUE(F().ParseFormat(ZRString("UINT32"), s));
  EXPECT_EQ(MBF_U32_4321, s.format);
  EXPECT_EQ(2, F().RegisterCount(MBF_U32_4321));
  EXPECT_EQ("MBF_PF32", DescribeFormat(47).Str());
  EXPECT_EQ("MBF_DateTime3_IEC870_UTC", DescribeFormat(49).Str());
}

TEST(KT2610Formatter, IecDateTimes) {
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
  ::setenv("TZ", "UTC0", 1);
  auto r = Decode(MBF_DateTime_IEC870_UTC, kIec);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(0, r.kind);
  // Doubles near 1.7e9 lie about 2.4e-7 apart, so the fraction .002 cannot be met exactly.
  EXPECT_NEAR(kIecSeconds + 0.002, r.number, 1e-6);
  r = Decode(MBF_DateTime3_IEC870_UTC, kIec);
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(kIecSeconds, r.number);
  // Day of week, summer-time and invalid flags are not read.
  r = Decode(MBF_DateTime3_IEC870_UTC, {0xFF98, 0xE3F5, 0x8E9E, 0x7532});
  // With the flag bits dropped, 0x98 leaves year 0x18, 0xE3F5 leaves month 3 and day 0x15, and
  // 0x8E9E leaves 14:30, the same fields as in kIec.
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(kIecSeconds, r.number);

  // The meter's local time: one hour east of UTC in standard time.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  r = Decode(MBF_DateTime_IEC870_LOCAL, kIec);
  ASSERT_TRUE(r.valid);
  // March 21 lies before the switch on the last Sunday of March, so 14:30 local is 13:30 UTC.
  EXPECT_NEAR(kIecSeconds + 0.002 - 3600, r.number, 1e-6);
  r = Decode(MBF_DateTime3_IEC870_LOCAL, kIec);
  EXPECT_EQ(kIecSeconds - 3600, r.number);
  ::unsetenv("TZ");
}

// A local time in the IEC 870-5 layout, 2000 to 2127.
Words IecWords(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  // The flag bits stay zero. The largest last register is 59 * 1000 + 999 = 59999, which fits 16
  // bits.
  return {static_cast<uint16_t>(year - 2000), static_cast<uint16_t>(month << 8 | day),
          static_cast<uint16_t>(hour << 8 | minute), static_cast<uint16_t>(second * 1000 + ms)};
}

int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  return Platform::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

TEST(KT2610Formatter, IecLocalDateTimesTakeTheSeasonOfTheirOwnInstant) {
  // POSIX rules count offsets westward, so CET-1 is one hour east of UTC. A switch without a time
  // falls at 02:00: in 2024 this rule goes forward on March 31 at 02:00 and back on October 27 at
  // 03:00 summer time.
  constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
  constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
  struct Case {
    const char* rule;
    Words local;
    int64_t utc;
  } cases[] = {
      {kCet, IecWords(2024, 1, 15, 12, 0, 0), Utc(2024, 1, 15, 11, 0, 0)},
      {kCet, IecWords(2024, 7, 1, 12, 0, 0), Utc(2024, 7, 1, 10, 0, 0)},
      {kCet, IecWords(2024, 3, 31, 1, 59, 59), Utc(2024, 3, 31, 0, 59, 59)},
      {kCet, IecWords(2024, 3, 31, 3, 0, 0), Utc(2024, 3, 31, 1, 0, 0)},
      // The hour that the clock skips reads as standard time, the one it passes twice as summer.
      {kCet, IecWords(2024, 3, 31, 2, 30, 0), Utc(2024, 3, 31, 1, 30, 0)},
      {kCet, IecWords(2024, 10, 27, 2, 30, 0), Utc(2024, 10, 27, 0, 30, 0)},
      {kCet, IecWords(2024, 10, 27, 3, 0, 0), Utc(2024, 10, 27, 2, 0, 0)},
      // South of the equator the summer spans the new year.
      {kSydney, IecWords(2024, 1, 15, 12, 0, 0), Utc(2024, 1, 15, 1, 0, 0)},
      {kSydney, IecWords(2024, 7, 1, 12, 0, 0), Utc(2024, 7, 1, 2, 0, 0)},
      // Transitions that fall together keep standard time.
      {"CET-1CEST,M3.5.0/2,M3.5.0/3", IecWords(2024, 7, 1, 12, 0, 0), Utc(2024, 7, 1, 11, 0, 0)},
  };
  for (const Case& c : cases) {
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText(std::string("[TimeZone]\nRule=") + c.rule + "\n"));
    EXPECT_EQ(static_cast<double>(c.utc), Decode(MBF_DateTime3_IEC870_LOCAL, c.local).number)
        << c.rule << " " << c.utc;
    Words withMs = c.local;
    // Adds a quarter second within the minute: 59 s becomes 59250, still below the 60000 that is
    // refused.
    withMs[3] += 250;
    EXPECT_NEAR(c.utc + 0.25, Decode(MBF_DateTime_IEC870_LOCAL, withMs).number, 1e-6) << c.utc;
  }
  // The settings outlive the test, so the last rule must not stay behind for later ones.
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
}

TEST(KT2610Formatter, IecDateTimesThatAreNotValid) {
  const Words notValid[] = {
      {0x0018, 0x0D15, 0x0E1E, 0x7532},  // month 13
      {0x0018, 0x0015, 0x0E1E, 0x7532},  // month 0
      {0x0018, 0x0300, 0x0E1E, 0x7532},  // day 0
      {0x0018, 0x0315, 0x181E, 0x7532},  // hour 24
      {0x0018, 0x0315, 0x0E3C, 0x7532},  // minute 60
      {0x0018, 0x0315, 0x0E1E, 60000},   // second 60
      {0x0018, 0x021F, 0x0E1E, 0x7532},  // 2024-02-31
      {0x0017, 0x021D, 0x0E1E, 0x7532},  // 2023-02-29
      {0x0018, 0x041F, 0x0E1E, 0x7532},  // 2024-04-31
      {0x0018, 0x0315, 0x0E1E},          // too few registers
  };
  for (const Words& w : notValid) {
    // Decode still returns true for these, even for the short read; the refusal shows in valid
    // alone.
    for (int32_t format : {45, 46, 48, 49}) EXPECT_FALSE(Decode(format, w).valid) << w[1];
  }
  EXPECT_TRUE(Decode(MBF_DateTime3_IEC870_UTC, {0x0018, 0x021D, 0x0E1E, 0x7532}).valid)
      << "2024-02-29";
  const Words absent = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  EXPECT_FALSE(Decode(MBF_DateTime_IEC870_LOCAL, absent, true, 0xFFFF).valid);
  // One register off the pattern: a date.
  EXPECT_TRUE(
      Decode(MBF_DateTime3_IEC870_UTC, {0xFFFF, 0x0315, 0x0E1E, 0x7532}, true, 0xFFFF).valid);
}

TEST(KT2610Formatter, PowerFactorInPercent) {
  // A magnitude between 1 and 2 is folded back as 2 - |x| and keeps its sign: -1.25 gives -(2 -
  // 1.25) * 100 = -75. Beyond 2 there is no folding, so 2.5 gives 250.
  const std::pair<float, double> cases[] = {{1.25f, 75.0},  {-1.25f, -75.0}, {0.8f, 80.0},
                                            {-0.5f, -50.0}, {1.0f, 100.0},   {2.0f, 0.0},
                                            {-2.0f, 0.0},   {-1.0f, -100.0}, {2.5f, 250.0}};
  for (const auto& [x, want] : cases) {
    const auto r = Decode(MBF_PF32, FloatWords(x));
    ASSERT_TRUE(r.valid) << x;
    // 0.8f is not exactly 0.8, hence the tolerance.
    EXPECT_NEAR(want, r.number, 1e-4) << x;
  }
  EXPECT_FALSE(Decode(MBF_PF32, FloatWords(std::numeric_limits<float>::quiet_NaN())).valid);
  EXPECT_FALSE(Decode(MBF_PF32, {0xFFFF, 0xFFFF}, true, 0xFFFFFFFF).valid);
  EXPECT_FALSE(Decode(MBF_PF32, {0x3F80}).valid);
}

TEST(KT2610Formatter, ItsFormatsCannotBeWritten) {
  for (int32_t format : {45, 46, 47, 48, 49}) {
    ModbusRequestDescriptor d;
    d.format = format;
    // The value and the buffer size suit the format, so a result of 0 comes from the format itself
    // and not from a size mismatch.
    d.value = 1.0;
    uint16_t out[4] = {};
    EXPECT_EQ(0u, F().Encode(d, out, F().RegisterCount(format))) << format;
  }
}

}  // namespace
}  // namespace XLVYR
