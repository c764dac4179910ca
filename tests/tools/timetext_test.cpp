/*
 * Checks conversions between calendar fields, seconds since 1970, 100-nanosecond file times and
 * local time, and the date and time texts built from them. Expected values come from literals or
 * from timegm, so the code under test is not checked against itself. Local time takes one of two
 * paths: a time-zone component, replaced here by a scoped override, or, when that component can't
 * be created, the rule in the host settings and then the TZ variable. Host settings and TZ are
 * shared by the whole process, so tests that depend on them set them first. The last groups check
 * the zone rule parser and the arithmetic for transition days.
 */
#include "tools/timetext.h"

#include <gtest/gtest.h>

#include "platform/components.h"
#include "platform/host_settings.h"
#include "tools/clock.h"

namespace {

// Takes the calendar's own numbers and stores them the way std::tm counts: years from 1900, months
// from 0. Tm(2001, 2, 31) gives tm_year 101, tm_mon 1, tm_mday 31. Nothing is checked or
// normalised, so tests can build impossible dates on purpose.
std::tm Tm(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return tm;
}

int64_t Utc(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  // timegm writes normalised fields back through its pointer, so it needs a named record of its
  // own.
  std::tm tm = Tm(year, month, day, hour, min, sec);
  return timegm(&tm);
}

// A time-zone component that answers local = UTC + offset, or fails every conversion.
class FakeZone : public Platform::TimeZoneService {
 public:
  explicit FakeZone(double offset, Platform::HRESULT hr = 0) : mOffset(offset), mHr(hr) {}
  Platform::HRESULT UtcToLocal(double utc, int32_t, double* local) override {
    // The error returns before *local is written, so a caller can't rely on the output after a
    // failure.
    if (Platform::Failed(mHr)) return mHr;
    *local = utc + mOffset;
    return 0;
  }

 private:
  double mOffset;
  Platform::HRESULT mHr;
};

// The lambda captures both values by copy because the factory runs after this function has
// returned. Each call of it makes a fresh FakeZone.
Platform::ComponentFactory Zone(double offset, Platform::HRESULT hr = 0) {
  return [=] { return std::make_shared<FakeZone>(offset, hr); };
}

// The failure comes when the component is created, not when it converts. That difference matters:
// LocalTime then falls back to the zone rule, whereas a failing conversion from FakeZone makes it
// throw.
Platform::ComponentFactory NoZoneService() {
  return
      []() -> Platform::ComponentPtr { throw Platform::ComError(Platform::kHrInvalidClassString); };
}

// TmToTime accepts 0 to 2147483647, the range of a signed 32-bit time, and answers -1 for the
// rest. Unlike MakeTime it refuses a day its month lacks instead of rolling it over, so 30
// February 2024 gives -1 and not 1 March.
TEST(TmToTime, RangeAndKnownDates) {
  struct Case {
    std::tm tm;
    int64_t want;
  } cases[] = {
      {Tm(1970, 1, 1), 0},
      {Tm(2000, 3, 1), 951868800},
      {Tm(2024, 2, 29, 23, 59, 59), 1709251199},
      {Tm(2038, 1, 19, 3, 14, 7), 2147483647},
      {Tm(2038, 1, 19, 3, 14, 8), -1},  // would wrap to 1901 in 32 bits
      {Tm(2038, 6, 15, 12), -1},
      {Tm(1969, 12, 31, 23, 59, 59), -1},
      {Tm(2039, 1, 1), -1},
      // Days that their months do not have.
      {Tm(2024, 2, 30), -1},
      {Tm(2023, 2, 29), -1},
      {Tm(2024, 4, 31), -1},
      {Tm(2024, 1, 0), -1},
      {Tm(2024, 13, 1), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, TmToTime(c.tm)) << c.tm.tm_year + 1900 << "-" << c.tm.tm_mon + 1;
  }
}

TEST(MakeTime, NormalisesAndRewritesRecord) {
  // February 2001 has 28 days, so day 31 runs three days over and becomes 3 March. The zero-based
  // day of the year is 31 + 28 + 2 = 61.
  std::tm tm = Tm(2001, 2, 31, 10, 0, 0);
  EXPECT_EQ(Utc(2001, 3, 3, 10), MakeTime(tm));
  EXPECT_EQ(2, tm.tm_mon);
  EXPECT_EQ(3, tm.tm_mday);
  EXPECT_EQ(6, tm.tm_wday);  // Saturday
  EXPECT_EQ(61, tm.tm_yday);
  EXPECT_EQ(0, tm.tm_isdst);

  // Borrowing across fields: -1 second on 1 January is the last second of the year before.
  std::tm borrow = Tm(2001, 1, 1, 0, 0, -1);
  EXPECT_EQ(Utc(2000, 12, 31, 23, 59, 59), MakeTime(borrow));
  EXPECT_EQ(2000 - 1900, borrow.tm_year);

  // Out of range: -1 and the caller's record untouched.
  std::tm late = Tm(2040, 1, 1);
  EXPECT_EQ(-1, MakeTime(late));
  EXPECT_EQ(2040 - 1900, late.tm_year);
  std::tm wild = Tm(2001, 1, 1);
  // The smallest int makes any 32-bit step such as mday - 1 overflow, so the range check has to
  // hold up against extreme fields too.
  wild.tm_mday = INT32_MIN;
  EXPECT_EQ(-1, MakeTime(wild));
}

TEST(TimeConversions, FileAndSystemTimes) {
  const Platform::FileTime epoch = TimeToFileTime(0);
  // 116444736000000000 is the number of 100-nanosecond ticks from 1601 to 1970, that is
  // 11644473600 seconds times 10000000. The high half is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(116444736000000000ULL, (uint64_t{epoch.high} << 32) | epoch.low);
  EXPECT_EQ(0, FileTimeToTime(epoch));

  const std::tm* g = GmTime(951868800);
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(100, g->tm_year);
  EXPECT_EQ(2, g->tm_mon);
  EXPECT_EQ(1, g->tm_mday);
  EXPECT_EQ(3, g->tm_wday);  // Wednesday
  EXPECT_EQ(60, g->tm_yday);

  Platform::SystemTime st;
  ASSERT_TRUE(TimeToSystemTime(4102444800, st));  // past 2038: 64-bit seconds
  EXPECT_EQ(2100, st.year);
  EXPECT_EQ(4102444800, SystemTimeToTime(st));
  // A month of 13 is refused here; it does not roll into January of the next year.
  st.month = 13;
  EXPECT_EQ(-1, SystemTimeToTime(st));
  // Seconds outside the convertible range give a null pointer, so callers must test the result
  // before reading fields.
  EXPECT_EQ(nullptr, GmTime(INT64_MAX));
  EXPECT_EQ(nullptr, GmTime(-20000000000));  // before 1601
}

TEST(TimeConversions, ExtremeInputsStayExact) {
  // Every second up to the last one a file time holds converts exactly, both ways.
  const int64_t lastSecond = static_cast<int64_t>((UINT64_MAX - 116444736000000000ULL) / 10000000);
  // 253402300799 is the last second of the year 9999 and -11644473600 the first of 1601, which is
  // tick 0. Large tick counts go far beyond 2^53, so a detour through double could round them.
  for (const int64_t t : {int64_t{95617584001}, int64_t{253402300799}, int64_t{900000000001},
                          lastSecond, int64_t{-11644473600}}) {
    const Platform::FileTime ft = TimeToFileTime(t);
    const uint64_t ticks = (uint64_t{ft.high} << 32) | ft.low;
    // The sum becomes unsigned before it is multiplied: for lastSecond the product is
    // 18446744073700000000, which fits 64 unsigned bits but not 64 signed ones.
    EXPECT_EQ(static_cast<uint64_t>(t + 11644473600) * 10000000, ticks) << t;
    EXPECT_EQ(t, FileTimeToTime(ft)) << t;
  }
  // Outside: a value that no conversion accepts.
  for (const int64_t t : {lastSecond + 1, int64_t{-11644473601}, INT64_MAX, INT64_MIN}) {
    const Platform::FileTime ft = TimeToFileTime(t);
    EXPECT_EQ(0xFFFFFFFFu, ft.low) << t;
    EXPECT_EQ(0xFFFFFFFFu, ft.high) << t;
  }
  // File times with the top bit set, and a tm whose fields are at their limits, convert
  // without overflow.
  EXPECT_EQ(static_cast<int64_t>((0x8000000000000000ULL - 116444736000000000ULL) / 10000000),
            FileTimeToTime(Platform::FileTime{0, 0x80000000u}));
  // All bits set still divides cleanly: the fraction of a second is dropped and the result equals
  // lastSecond, 1833029933770.
  EXPECT_EQ(static_cast<int64_t>((UINT64_MAX - 116444736000000000ULL) / 10000000),
            FileTimeToTime(Platform::FileTime{0xFFFFFFFFu, 0xFFFFFFFFu}));
  std::tm tm{};
  tm.tm_year = INT32_MAX;
  tm.tm_mon = INT32_MAX;
  Platform::SystemTime st;
  TmToSystemTime(tm, st);
  // The offsets are added in 64 bits and the result is then cut to 16. INT32_MAX + 1900 leaves a
  // year of 1899, and INT32_MAX + 1 leaves a month of 0.
  EXPECT_EQ(static_cast<uint16_t>(int64_t{INT32_MAX} + 1900), st.year);
  EXPECT_EQ(static_cast<uint16_t>(int64_t{INT32_MAX} + 1), st.month);
}

// FakeTicks is a plain function and can capture nothing, so the test moves its time through this
// global.
uint64_t gTicks = 0;
uint64_t FakeTicks() {
  return gTicks;
}

TEST(MonotonicClock, StartsAtZeroAndNeverRunsBackwards) {
  // The first 1500 ms step carries the count past 2^32. A clock that kept 32 bits would see time
  // jump back there. The start value itself must not show, since readings count from the
  // construction of the clock.
  gTicks = 0xFFFFFFFFull - 500;  // just before the 32-bit tick count wraps
  MonotonicClock clock(FakeTicks);
  EXPECT_EQ(0.0, clock.Seconds());
  gTicks += 1500;
  EXPECT_DOUBLE_EQ(1.5, clock.Seconds());
  // 30 days are 2592000000 ms, more than a signed 32-bit difference can hold, so a long gap
  // between readings must not turn negative.
  gTicks += 30ull * 24 * 3600 * 1000;  // a month unread
  EXPECT_DOUBLE_EQ(1.5 + 30.0 * 24 * 3600, clock.Seconds());
  EXPECT_GE(MonotonicSeconds(), 0.0);
  // The two calls may be evaluated in either order, so a second of slack keeps the comparison
  // valid both ways.
  EXPECT_GE(MonotonicSeconds(), MonotonicSeconds() - 1.0);
}

TEST(TimeOfDayText, LayoutByIntlSettings) {
  // An offset of zero makes local time equal UTC, so the wanted texts show the hours given in the
  // table.
  Platform::ScopedComponentOverride zone(Platform::kTimeZoneServiceProgId, Zone(0));
  IntlSettings twelve;
  IntlSettings dotted;
  dotted.iTime = 1;
  dotted.sTime = '.';
  // Milliseconds are rounded before the time is split into fields. 11:59:59.9996 therefore carries
  // through second, minute and hour to 12:00:00.000 and flips AM to PM. Midnight shows as 12 AM
  // and noon as 12 PM. Adding 0.0 makes the integer a double, which the braces would otherwise
  // reject as a narrowing conversion.
  struct Case {
    double seconds;
    const IntlSettings* intl;
    const char* want;
  } cases[] = {
      {Utc(2026, 12, 18, 14, 5, 9) + 0.25, &twelve, "02:05:09.250 PM"},
      {Utc(2026, 12, 18, 0, 0, 1) + 0.0, &twelve, "12:00:01.000 AM"},
      {Utc(2026, 12, 18, 12, 30, 0) + 0.0, &twelve, "12:30:00.000 PM"},
      {Utc(2026, 12, 18, 11, 59, 59) + 0.9996, &twelve, "12:00:00.000 PM"},
      {Utc(2026, 12, 18, 14, 5, 9) + 0.25, &dotted, "14.05.09.250"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeOfDayText(c.seconds, *c.intl), c.want) << c.want;
}

TEST(DateText, OrderAndSeparator) {
  Platform::ScopedComponentOverride zone(Platform::kTimeZoneServiceProgId, Zone(3600));
  const double t = Utc(2026, 12, 18, 23, 30);  // 19 December in the zone an hour east
  // The order follows iDate: 0 puts the month first, 2 the year first, and 1 the day first. An
  // unknown value such as 7 also gets the day first. The separator is independent of the order.
  struct Case {
    int32_t iDate;
    char sep;
    const char* want;
  } cases[] = {
      {0, '/', "12/19/2026"},
      {2, '/', "2026/12/19"},
      {1, '.', "19.12.2026"},
      {7, '-', "19-12-2026"},
  };
  for (const auto& c : cases) {
    IntlSettings intl;
    intl.iDate = c.iDate;
    intl.sDate = c.sep;
    EXPECT_EQ(DateText(t, intl), c.want);
  }
}

TEST(TimeTexts, FailingZoneServiceGivesUnknownText) {
  Platform::ScopedComponentOverride zone(Platform::kTimeZoneServiceProgId,
                                         Zone(0, Platform::kHrFail));
  EXPECT_THROW(LocalTime(1000, 1), Platform::ComError);
  EXPECT_EQ(TimeOfDayText(1000.5, IntlSettings{}), "??1000.50");
  EXPECT_EQ(DateText(1000.5, IntlSettings{}), "??1000.50");
}

TEST(LocalTime, ZoneRulesWithoutService) {
  Platform::ScopedComponentOverride zone(Platform::kTimeZoneServiceProgId, NoZoneService());
  // POSIX offsets count west of Greenwich as positive, so CET-1 is one hour ahead of UTC. At 01:00
  // UTC on 29 March local time jumps from 02:00 to 03:00; at 01:00 UTC on 25 October it falls from
  // 03:00 to 02:00. In the last row daylight time starts at 02:00 standard and ends at 03:00
  // daylight, both 01:00 UTC, so the period is empty.
  struct Case {
    const char* rule;
    int64_t utc;
    int64_t wantLocal;  // the local fields, read as UTC seconds
    int wantDst;
  } cases[] = {
      // Northern: daylight from the last Sunday of March 02:00 to the last of October 03:00.
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 1, 15, 12), Utc(2026, 1, 15, 13), 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 7, 1, 12), Utc(2026, 7, 1, 14), 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 3, 29, 0, 59, 59), Utc(2026, 3, 29, 1, 59, 59), 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 3, 29, 1), Utc(2026, 3, 29, 3), 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 10, 25, 0, 59, 59), Utc(2026, 10, 25, 2, 59, 59), 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 10, 25, 1), Utc(2026, 10, 25, 2), 0},
      // Southern: daylight from the first Sunday of October to the first of April.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2026, 1, 15), Utc(2026, 1, 15, 11), 1},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2026, 7, 1), Utc(2026, 7, 1, 10), 0},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2026, 12, 31, 20), Utc(2027, 1, 1, 7), 1},
      // No daylight saving, west of Greenwich.
      {"<-03>3", Utc(2026, 7, 1, 2), Utc(2026, 6, 30, 23), 0},
      // Both transitions at one instant: standard time all year.
      {"CET-1CEST,M3.5.0/2,M3.5.0/3", Utc(2026, 7, 1, 12), Utc(2026, 7, 1, 13), 0},
  };
  for (const auto& c : cases) {
    // The rule is replaced inside the loop, so LocalTime must follow the current settings rather
    // than keep a zone parsed earlier.
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText(std::string("[TimeZone]\nRule=") + c.rule + "\n"));
    const std::tm* tm = LocalTime(c.utc, 1);
    ASSERT_NE(nullptr, tm) << c.rule;
    // timegm needs a record it may modify, and the one LocalTime returns is const. Reading the
    // local fields as UTC gives one number to compare instead of six.
    std::tm copy = *tm;
    EXPECT_EQ(c.wantLocal, timegm(&copy)) << c.rule << " at " << c.utc;
    EXPECT_EQ(c.wantDst, tm->tm_isdst) << c.rule << " at " << c.utc;
  }
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[TimeZone]\nRule=bogus\n"));
  // Without the service, an unreadable rule gives a null pointer. It is not silently treated as
  // UTC.
  EXPECT_EQ(nullptr, LocalTime(0, 1));
  EXPECT_EQ(TimeOfDayText(0.0, IntlSettings{}), "??0.00");
  EXPECT_EQ(nullptr, LocalTime(0, 2));
}

TEST(LocalTime, BuiltInZoneServiceFollowsTheHostRule) {
  ::setenv("TZ", "UTC0", 1);
  // No override is installed here, so the built-in component does the conversion. With TZ set to
  // UTC0, an hour other than 12 can come only from the host rule. The +05:30 zone turns 12:00 into
  // 17:30, of which the hour 17 is checked.
  struct Case {
    const char* rule;
    int64_t utc;
    int hour;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 7, 1, 12), 14},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2026, 1, 15, 12), 13},
      {"CET-1CEST,M3.5.0/2,M3.5.0/3", Utc(2026, 7, 1, 12), 13},
      {"<+0530>-5:30", Utc(2026, 7, 1, 12), 17},
  };
  for (const auto& c : cases) {
    Platform::ReplaceHostSettings(
        Platform::HostSettings::FromText(std::string("[TimeZone]\nRule=") + c.rule + "\n"));
    const std::tm* tm = LocalTime(c.utc, 1);
    ASSERT_NE(nullptr, tm) << c.rule;
    EXPECT_EQ(c.hour, tm->tm_hour) << c.rule << " at " << c.utc;
  }
  // A rule that cannot be read fails the component's conversion; the texts show the number.
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[TimeZone]\nRule=bogus\n"));
  // The same bad rule gave a null pointer on the path without a service. Here it is a failed
  // conversion, so LocalTime throws.
  EXPECT_THROW(LocalTime(0, 1), Platform::ComError);
  EXPECT_EQ(DateText(0.0, IntlSettings{}), "??0.00");
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
  ::unsetenv("TZ");
}

TEST(MSecTime, ReadsTheInstalledClockToTheMillisecond) {
  // 0.2507 s is 250.7 ms and must read as 250: MSecTime cuts, where TimeOfDayText rounds. The
  // clock is declared before the scope object that installs it, so it outlives its use.
  ManualTimeSource clock(1000, 1797602709.2507);
  ScopedTimeSource use(clock);
  EXPECT_DOUBLE_EQ(1797602709.25, MSecTime().Seconds());
}

TEST(TransitionDay, WeekOfMonth) {
  // For a transition date, the day field holds a week from 1 to 5, where 5 means the last one, and
  // dayOfWeek counts from Sunday as 0. February 2026 has Sundays on 1, 8, 15 and 22. A fifth would
  // fall on 29, which doesn't exist, so the answer steps back to 22.
  struct Case {
    uint16_t year, month, dayOfWeek, week;
    int want;
  } cases[] = {
      {2026, 3, 0, 5, 29},   // last Sunday of March
      {2026, 3, 0, 1, 1},    // 1 March 2026 is a Sunday
      {2026, 10, 0, 5, 25},  // last Sunday of October
      {2024, 2, 4, 5, 29},   // last Thursday of a leap February
      {2026, 2, 0, 5, 22},
  };
  for (const auto& c : cases) {
    Platform::SystemTime d{};
    d.year = c.year;
    d.month = c.month;
    d.dayOfWeek = c.dayOfWeek;
    d.day = c.week;
    EXPECT_EQ(c.want, TransitionDay(d)) << c.year << "-" << c.month;
  }
  EXPECT_EQ(-1, CompareSystemTimes(nullptr, nullptr));
}

TEST(ZoneSeason, DaylightSavingByTheRulesOfTheYear) {
  const auto cet = Platform::ParseZoneRule("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto sydney = Platform::ParseZoneRule("AEST-10AEDT,M10.1.0,M4.1.0/3");
  const auto utc = Platform::ParseZoneRule("UTC0");
  // The table below dereferences the three parse results and keeps references into them, so they
  // must hold values and outlive it.
  ASSERT_TRUE(cet && sydney && utc);
  // Each change is tested on its first second and on the second before it. A zone without daylight
  // saving reports Unknown rather than Standard.
  struct Case {
    const Platform::TimeZoneInformation& tz;
    int64_t utc;
    uint32_t season;
  } cases[] = {
      // 2024: CEST from 31 March 01:00 UTC to 27 October 01:00 UTC.
      {*cet, 1711846799, Platform::kTimeZoneIdStandard},  // 2024-03-31 00:59:59 UTC
      {*cet, 1711846800, Platform::kTimeZoneIdDaylight},  // 01:00:00 UTC, 03:00 CEST
      {*cet, 1721995200, Platform::kTimeZoneIdDaylight},  // 2024-07-26
      {*cet, 1729990799, Platform::kTimeZoneIdDaylight},  // 2024-10-27 00:59:59 UTC
      {*cet, 1729990800, Platform::kTimeZoneIdStandard},
      {*cet, 1735689600, Platform::kTimeZoneIdStandard},  // 2025-01-01
      // South of the equator the daylight period spans the new year: AEDT until 7 April 2024
      // 03:00 local daylight time (16:00 UTC the day before), again from 6 October 02:00 AEST.
      {*sydney, 1704067200, Platform::kTimeZoneIdDaylight},  // 2024-01-01
      {*sydney, 1712419199, Platform::kTimeZoneIdDaylight},  // 2024-04-06 15:59:59 UTC
      {*sydney, 1712419200, Platform::kTimeZoneIdStandard},
      {*sydney, 1721995200, Platform::kTimeZoneIdStandard},  // 2024-07-26
      {*sydney, 1728143999, Platform::kTimeZoneIdStandard},  // 2024-10-05 15:59:59 UTC
      {*sydney, 1728144000, Platform::kTimeZoneIdDaylight},
      {*utc, 1721995200, Platform::kTimeZoneIdUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::ZoneSeasonAt(c.tz, c.utc), c.season) << c.utc;
}

TEST(ParseZoneRule, Forms) {
  const auto cet = Platform::ParseZoneRule("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(cet);
  // The bias is in minutes and is what must be added to local time to reach UTC, so zones east of
  // Greenwich are negative: CET gives -60, EST5 gives 300.
  EXPECT_EQ(-60, cet->bias);
  EXPECT_EQ(-60, cet->daylightBias);
  EXPECT_EQ(3, cet->daylightDate.month);
  EXPECT_EQ(5, cet->daylightDate.day);
  // The start of daylight time has no /hour in the rule, so it takes the default of 02:00. The end
  // states 3 explicitly.
  EXPECT_EQ(2, cet->daylightDate.hour);
  EXPECT_EQ(3, cet->standardDate.hour);
  const auto us = Platform::ParseZoneRule("EST5EDT");  // POSIX default dates
  ASSERT_TRUE(us);
  EXPECT_EQ(300, us->bias);
  EXPECT_EQ(11, us->standardDate.month);
  const auto ist = Platform::ParseZoneRule("<+0530>-5:30");
  ASSERT_TRUE(ist);
  EXPECT_EQ(-330, ist->bias);
  // Month 0 marks a zone that has no transitions.
  EXPECT_EQ(0, ist->standardDate.month);
  // Rejected in turn: an empty rule, a name below three letters, a missing offset, Julian day
  // dates, month 13, hour 25, an unclosed angle bracket, and a start date without an end date.
  for (const char* bad : {"", "X1", "CET", "CET-1CEST,J60,J300", "CET-1CEST,M13.1.0,M10.5.0",
                          "CET-1CEST,M3.5.0,M10.5.0/25", "<CET-1", "CET-1CEST,M3.5.0"}) {
    EXPECT_FALSE(Platform::ParseZoneRule(bad)) << bad;
  }
}

}  // namespace

namespace {

TEST(LocalTime, ZoneFromTzVariableWhenNotConfigured) {
  Platform::ScopedComponentOverride zone(Platform::kTimeZoneServiceProgId, NoZoneService());
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText(""));
  // TZ counts only because the settings above hold no rule. At midnight UTC the +07 zone reads 7,
  // and the -02 zone reads 22 on the day before.
  struct Case {
    const char* tz;
    bool known;
    int hour;
  } cases[] = {
      {"<+07>-7", true, 7},            // a rule, not a zone file
      {":<-02>2", true, 22},           // the leading colon is dropped
      {"", true, 0},                   // empty: UTC
      {"../../etc/passwd", false, 0},  // never looked up outside the zone folder
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    const std::tm* tm = LocalTime(Utc(2026, 7, 1), 1);
    ASSERT_EQ(c.known, tm != nullptr) << c.tz;
    // The assertion above settles whether a null pointer was expected. Rows with an unknown zone
    // have no hour to compare.
    if (tm) {
      EXPECT_EQ(c.hour, tm->tm_hour) << c.tz;
    }
  }
  ::unsetenv("TZ");
}

}  // namespace
