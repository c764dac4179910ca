/*
 * Converts between seconds since 1970, file times, system times and tm records, and lays out local
 * dates and times as text. Seconds become a system time by way of a file time, whose range check
 * makes an unrepresentable second fail. GmTime and LocalTime fill one buffer per thread, so a
 * result must be copied to outlive the next call. The text functions go through LocalTime, which
 * asks the time-zone component or, when that cannot be created, the host's zone rules.
 */
#include "tools/timetext.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/intl_profile.h"
#include "tools/clock.h"
#include "tools/format.h"

namespace {

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int64_t kFileTimeEpochOffsetInt = 116444736000000000LL;  // 1601-01-01 to 1970-01-01

// Leap years as the month tables count them: exact for 1901 to 2099.
bool LeapYear(int64_t year) {
  return year % 4 == 0;
}

// month0 counts from 0 and must lie in 0 to 11, as it indexes the table unchecked; (2024, 1) gives
// 28 + 1 = 29.
int MonthLength(int64_t year, int month0) {
  return kDaysInMonth[month0] + (month0 == 1 && LeapYear(year) ? 1 : 0);
}

uint64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::tm& ThreadTm() {
  thread_local std::tm buffer{};
  return buffer;
}

// Local time from the host's zone rules, for when the time-zone component is missing.
std::tm* LocalTimeFromZoneRules(int64_t t) {
  const auto tz = Platform::HostTimeZone();
  if (!tz) return nullptr;
  const uint32_t season = Platform::ZoneSeasonAt(*tz, t);
  // A bias is the minutes from local time to UTC, hence the subtraction below: 300 with a daylight
  // bias of -60 makes 240, so local time is t - 14400.
  int64_t bias = tz->bias;
  if (season == Platform::kTimeZoneIdDaylight) bias += tz->daylightBias;
  if (season == Platform::kTimeZoneIdStandard) bias += tz->standardBias;
  Platform::SystemTime st;
  if (!TimeToSystemTime(t - bias * 60, st)) return nullptr;
  SystemTimeToTm(st, season == Platform::kTimeZoneIdDaylight ? 1 : 0, ThreadTm());
  return &ThreadTm();
}

// LocalTime for the texts: a time-zone component that fails its conversion gives none, so that
// a log line still shows "??" and the number instead of failing.
std::tm* LocalTimeForText(int64_t t) {
  try {
    return LocalTime(t, 1);
  } catch (const Platform::ComError&) {
    return nullptr;
  }
}

ZRString UnknownTimeText(double seconds) {
  return ZRString("??") + DoubleToString(seconds, -1);
}

ZRString Two(int32_t value) {
  return ZeroPaddedInt(2, value);
}

}  // namespace

IntlSettings IntlSettings::Read() {
  IntlSettings s;
  s.s1159 = Platform::GetIntlProfileString("s1159", s.s1159, 4);
  s.s2359 = Platform::GetIntlProfileString("s2359", s.s2359, 4);
  const std::string time = Platform::GetIntlProfileString("sTime", ":", 1);
  const std::string date = Platform::GetIntlProfileString("sDate", "/", 1);
  // An empty profile value keeps the default separator; of a longer one only the first character
  // counts.
  if (!time.empty()) s.sTime = time[0];
  if (!date.empty()) s.sDate = date[0];
  s.iTime = Platform::GetIntlProfileInt("iTime", 0);
  s.iDate = Platform::GetIntlProfileInt("iDate", 0);
  return s;
}

const IntlSettings& CurrentIntlSettings() {
  // Read on first use and never freed: later changes of the host's settings are not seen, and the
  // reference stays valid during static destruction.
  static const IntlSettings* settings = new IntlSettings(IntlSettings::Read());
  return *settings;
}

MonotonicClock::MonotonicClock(TickSource ticks) : mTicks(ticks) {}

double MonotonicClock::Seconds() {
  std::lock_guard<Platform::CriticalSection> hold(mLock);
  const uint64_t now = mTicks();
  // A negative total marks a clock not yet read, whose first reading only records the tick: ticks
  // 1000 and 3500 give 0.0 and 2.5.
  if (mSeconds < 0.0) {
    mSeconds = 0.0;
  } else if (now > mLastTick) {
    mSeconds += static_cast<double>(now - mLastTick) / 1000.0;
  }
  // Stored even when the tick went back: the total then stands still and counting resumes from the
  // lower tick.
  mLastTick = now;
  return mSeconds;
}

double MonotonicSeconds() {
  static MonotonicClock* clock = new MonotonicClock(SteadyMilliseconds);
  return clock->Seconds();
}

MSecTime::MSecTime() : mSeconds(std::floor(NowUnixSeconds() * 1000.0) / 1000.0) {}

Platform::FileTime TimeToFileTime(int64_t t) {
  // In integers: a double holds no more than 2^53 ticks exactly, a second of them past 5000.
  constexpr int64_t kFirstSecond = -kFileTimeEpochOffsetInt / 10000000;
  constexpr int64_t kLastSecond = static_cast<int64_t>(
      (UINT64_MAX - static_cast<uint64_t>(kFileTimeEpochOffsetInt)) / 10000000);
  Platform::FileTime ft;
  if (t < kFirstSecond || t > kLastSecond) {
    // Outside what a file time holds: a value that no conversion accepts.
    ft.low = ft.high = 0xFFFFFFFFu;
    return ft;
  }
  const uint64_t ticks = static_cast<uint64_t>(t - kFirstSecond) * 10000000;
  ft.low = static_cast<uint32_t>(ticks);
  ft.high = static_cast<uint32_t>(ticks >> 32);
  return ft;
}

int64_t FileTimeToTime(const Platform::FileTime& ft) {
  // Unsigned: every file time has its second, and none overflows on the way.
  const uint64_t ticks = (static_cast<uint64_t>(ft.high) << 32) | ft.low;
  const uint64_t offset = static_cast<uint64_t>(kFileTimeEpochOffsetInt);
  if (ticks >= offset) return static_cast<int64_t>((ticks - offset) / 10000000);
  // The operands are swapped to keep the unsigned difference from wrapping. Fractions are dropped
  // towards 1970: 15,000,000 ticks before it give -1.
  return -static_cast<int64_t>((offset - ticks) / 10000000);
}

int64_t SystemTimeToTime(const Platform::SystemTime& st) {
  Platform::FileTime ft;
  if (!Platform::SystemTimeToFileTime(st, ft)) return -1;
  return FileTimeToTime(ft);
}

bool TimeToSystemTime(int64_t t, Platform::SystemTime& st) {
  return Platform::FileTimeToSystemTime(TimeToFileTime(t), st);
}

void SystemTimeToTm(const Platform::SystemTime& st, int daylight, std::tm& tm) {
  tm = std::tm{};
  tm.tm_sec = st.second;
  tm.tm_min = st.minute;
  tm.tm_hour = st.hour;
  tm.tm_mday = st.day;
  tm.tm_mon = st.month - 1;
  tm.tm_year = st.year - 1900;
  tm.tm_wday = st.dayOfWeek;
  const int month0 = st.month >= 1 && st.month <= 12 ? st.month - 1 : 0;
  // The leap day counts only from March on: 1 March 2024 gives 59 + 1 - 1 + 1 = 60, counted from
  // 0.
  tm.tm_yday = kDaysBeforeMonth[month0] + st.day - 1 + (month0 > 1 && LeapYear(st.year) ? 1 : 0);
  tm.tm_isdst = daylight;
}

// Fields are cut to 16 bits, so an hour of 65536 would turn into 0; NormalizeTm calls this only
// after bringing the fields into range.
void TmToSystemTime(const std::tm& tm, Platform::SystemTime& st) {
  // In 64 bits: the fields of a caller's record may be anything.
  st.year = static_cast<uint16_t>(int64_t{tm.tm_year} + 1900);
  st.month = static_cast<uint16_t>(int64_t{tm.tm_mon} + 1);
  st.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  st.day = static_cast<uint16_t>(tm.tm_mday);
  st.hour = static_cast<uint16_t>(tm.tm_hour);
  st.minute = static_cast<uint16_t>(tm.tm_min);
  st.second = static_cast<uint16_t>(tm.tm_sec);
  st.milliseconds = 0;
}

// A failed year check leaves the record untouched, but when the final conversion fails it has
// already been rewritten, except for the weekday.
bool NormalizeTm(std::tm& tm) {
  // Carried in 64 bits: the fields of a caller's record may be anything.
  auto carry = [](int64_t& low, int64_t& high, int64_t base) {
    high += low / base;
    low %= base;
    // Division truncates towards zero, so a negative remainder borrows from the higher field:
    // second -1 becomes 59 and takes one minute.
    if (low < 0) {
      low += base;
      --high;
    }
  };
  int64_t sec = tm.tm_sec, min = tm.tm_min, hour = tm.tm_hour, day = tm.tm_mday;
  int64_t mon = tm.tm_mon, year = tm.tm_year;
  // Smallest unit first, since each carry can push the next field out of range. Months are settled
  // before the day walks, which index the month table with mon.
  carry(sec, min, 60);
  carry(min, hour, 60);
  carry(hour, day, 24);
  carry(mon, year, 12);
  // Beyond the years that a system time holds nothing can be converted; stopping here also
  // bounds the month walks below.
  auto yearOk = [&] { return year + 1900 >= 1601 && year + 1900 <= 30827; };
  if (!yearOk()) return false;
  // Day 0 is the last day of the month before: 0 March 2024 becomes 29 February.
  while (day <= 0) {
    if (--mon < 0) {
      mon = 11;
      --year;
      if (!yearOk()) return false;
    }
    day += MonthLength(year + 1900, static_cast<int>(mon));
  }
  while (day > MonthLength(year + 1900, static_cast<int>(mon))) {
    day -= MonthLength(year + 1900, static_cast<int>(mon));
    if (++mon > 11) {
      mon = 0;
      ++year;
      if (!yearOk()) return false;
    }
  }
  tm.tm_sec = static_cast<int>(sec);
  tm.tm_min = static_cast<int>(min);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_mon = static_cast<int>(mon);
  tm.tm_year = static_cast<int>(year);
  tm.tm_yday = static_cast<int>(day - 1 + kDaysBeforeMonth[mon] +
                                (mon > 1 && LeapYear(year + 1900) ? 1 : 0));
  // The round trip through a file time checks that the date can be converted and yields the
  // weekday, whatever the incoming record held.
  Platform::SystemTime st, back;
  Platform::FileTime ft;
  TmToSystemTime(tm, st);
  if (!Platform::SystemTimeToFileTime(st, ft) || !Platform::FileTimeToSystemTime(ft, back)) {
    return false;
  }
  tm.tm_wday = back.dayOfWeek;
  return true;
}

int64_t TmToTime(const std::tm& tm) {
  const int64_t m = int64_t{tm.tm_mon} + 1;
  const int64_t y = tm.tm_year;
  if (y < 70 || y > 138) return -1;
  // A day that its month does not have is no date (MakeTime normalises before it comes here).
  if (m < 1 || m > 12 || tm.tm_mday < 1 || tm.tm_mday > MonthLength(y + 1900, tm.tm_mon)) {
    return -1;
  }
  // Whole days since 1970 in integer division: first those of the years before, then those within
  // the year, taken as a common year. 1 March 1972 gives 730 + 91 - 2 + 1 - 31 = 789, and the next
  // line adds the leap day for 790.
  int64_t days = (y * 36525 - 2556710) / 100 + m * 275 / 9 - ((m + 9) / 12) * 2 + tm.tm_mday - 31;
  if (m > 2 && y % 4 == 0) ++days;
  days &= 0xFFFF;
  const int64_t seconds =
      tm.tm_sec + 60 * (int64_t{tm.tm_min} + 60 * (int64_t{tm.tm_hour} + 24 * days));
  // Callers keep these times in 32 bits: a later time must not wrap to 1901.
  if (seconds > INT32_MAX || seconds < INT32_MIN) return -1;
  return seconds;
}

// Works on a copy so that a failure leaves the caller's record alone. On success the record is
// rebuilt from the seconds: 32 January comes back as 1 February, with its weekday and day of the
// year.
int64_t MakeTime(std::tm& tm) {
  std::tm copy = tm;
  if (!NormalizeTm(copy)) return -1;
  const int64_t t = TmToTime(copy);
  if (t == -1) return -1;
  const std::tm* utc = GmTime(t);
  if (!utc) return -1;
  tm = *utc;
  return t;
}

std::tm* GmTime(int64_t t) {
  Platform::SystemTime st;
  if (!TimeToSystemTime(t, st)) return nullptr;
  SystemTimeToTm(st, 0, ThreadTm());
  return &ThreadTm();
}

std::tm* LocalTime(int64_t t, int mode) {
  Platform::SystemTime u;
  if (!TimeToSystemTime(t, u)) return nullptr;
  if (mode == 0) {
    SystemTimeToTm(u, 0, ThreadTm());
    return &ThreadTm();
  }
  if (mode != 1) return nullptr;
  Platform::EnsureDefaultTimeZoneService();
  std::shared_ptr<Platform::TimeZoneService> service;
  // Only a component that cannot be created leads to the zone rules; one that fails its conversion
  // raises instead.
  try {
    service =
        Platform::CreateComponentAs<Platform::TimeZoneService>(Platform::kTimeZoneServiceProgId);
  } catch (const Platform::ComError&) {
    return LocalTimeFromZoneRules(t);
  }
  double local = 0.0;
  const Platform::HRESULT hr = service->UtcToLocal(static_cast<double>(t), 0, &local);
  service.reset();
  if (Platform::Failed(hr)) throw Platform::ComError(hr);
  // The negated comparison refuses NaN too; casting that, or a value beyond 64 bits, to an integer
  // is undefined.
  if (!(std::fabs(local) < 9.0e15)) return nullptr;
  Platform::SystemTime st;
  if (!TimeToSystemTime(static_cast<int64_t>(local), st)) return nullptr;
  SystemTimeToTm(st, 0, ThreadTm());
  return &ThreadTm();
}

int CompareSystemTimes(const Platform::SystemTime* a, const Platform::SystemTime* b) {
  if (!a || !b) return -1;
  // Most significant field first, so the first difference decides: 2024-03-31 against 2024-10-27
  // gives 1 by the month. The weekday takes no part.
  const uint16_t Platform::SystemTime::*fields[] = {
      &Platform::SystemTime::year,        &Platform::SystemTime::month,
      &Platform::SystemTime::day,         &Platform::SystemTime::hour,
      &Platform::SystemTime::minute,      &Platform::SystemTime::second,
      &Platform::SystemTime::milliseconds};
  for (auto f : fields) {
    if (a->*f < b->*f) return 1;
    if (a->*f > b->*f) return 2;
  }
  return 0;
}

int CompareTransitionDates(Platform::TimeZoneInformation& tz, int year) {
  // The result is 2 when daylight time starts later in the year than it ends, as in the southern
  // hemisphere. A failure on the second date leaves daylightDate already overwritten.
  const auto t = Platform::TransitionsInYear(tz, year);
  if (!t || !TimeToSystemTime(t->start, tz.daylightDate) ||
      !TimeToSystemTime(t->end, tz.standardDate)) {
    return -1;
  }
  return t->start == t->end ? 0 : t->start < t->end ? 1 : 2;
}

ZRString TimeOfDayText(double seconds) {
  return TimeOfDayText(seconds, CurrentIntlSettings());
}

ZRString TimeOfDayText(double seconds, const IntlSettings& intl) {
  // The whole seconds and the fraction come from the same three-decimal text, so that .9996
  // shows as the next second with .000.
  ZRString number = DoubleToString(seconds, 3);
  // Stops at the decimal point: 1700000000.9996 has become "1700000001.000" and gives 1700000001.
  const int64_t whole = std::strtoll(number.Data(), nullptr, 0);
  LocalizeNumberText(number);
  const ZRString fraction =
      number.Length() >= 4 ? number.SubString(number.Length() - 4, 4) : number;
  const std::tm* tm = LocalTimeForText(whole);
  if (!tm) return UnknownTimeText(seconds);
  int32_t hour = tm->tm_hour;
  const bool twelve = intl.iTime == 0;
  if (twelve) {
    // Hours 0 and 12 both show as 12, and 13 as 01; the designator below needs the unreduced
    // tm_hour.
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  ZRString out = Two(hour);
  out += intl.sTime;
  out += Two(tm->tm_min);
  out += intl.sTime;
  out += Two(tm->tm_sec);
  out += fraction;
  if (twelve) {
    out += ' ';
    out += (tm->tm_hour < 12 ? intl.s1159 : intl.s2359).c_str();
  }
  return out;
}

ZRString DateText(double seconds) {
  return DateText(seconds, CurrentIntlSettings());
}

ZRString DateText(double seconds, const IntlSettings& intl) {
  const double whole = std::trunc(seconds);
  // The limit keeps the cast defined and sends NaN and infinities to the unknown text, as their
  // comparison is false.
  const std::tm* tm =
      std::fabs(whole) < 9.0e15 ? LocalTimeForText(static_cast<int64_t>(whole)) : nullptr;
  if (!tm) return UnknownTimeText(seconds);
  const ZRString day = Two(tm->tm_mday);
  const ZRString month = Two(tm->tm_mon + 1);
  const ZRString year = ZeroPaddedInt(4, tm->tm_year + 1900);
  const ZRString* order[3];
  // With '/', 5 March 2024 shows as 2024/03/05 for 2, 03/05/2024 for 0 and 05/03/2024 for other
  // values.
  if (intl.iDate == 2) {
    order[0] = &year, order[1] = &month, order[2] = &day;
  } else if (intl.iDate == 0) {
    order[0] = &month, order[1] = &day, order[2] = &year;
  } else {
    order[0] = &day, order[1] = &month, order[2] = &year;
  }
  ZRString out = *order[0];
  out += intl.sDate;
  out += *order[1];
  out += intl.sDate;
  out += *order[2];
  return out;
}
