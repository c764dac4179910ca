// Times as seconds since 1970-01-01 00:00 UTC: a monotonic clock, the current time with
// milliseconds, conversions between seconds, file times, system times and tm records, the
// module's own local-time conversion, and the date and time texts of log lines.
//
// Seconds are 64-bit throughout; only TmToTime keeps the 32-bit range of the time stamps that
// callers store (it gives -1 past 2038-01-19 03:14:07 UTC).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/critical_section.h"
#include "platform/timezone.h"
#include "tools/zrstring.h"

// The "intl" profile values that lay out the texts, read once from the host's settings.
struct IntlSettings {
  std::string s1159 = "AM";  // designator of the hours before noon
  std::string s2359 = "PM";  // designator of the hours from noon
  char sTime = ':';
  char sDate = '/';
  int32_t iTime = 0;  // 0: 12-hour clock
  int32_t iDate = 0;  // 0 month-day-year, 2 year-month-day, other day-month-year

  static IntlSettings Read();
};
const IntlSettings& CurrentIntlSettings();

// Seconds since its first reading, from a 64-bit millisecond tick count, so that it never runs
// backwards however long it is left unread.
class MonotonicClock {
 public:
  using TickSource = uint64_t (*)();
  explicit MonotonicClock(TickSource ticks);
  double Seconds();

 private:
  TickSource mTicks;
  Platform::CriticalSection mLock;
  double mSeconds = -1.0;
  uint64_t mLastTick = 0;
};

// The process's monotonic clock: 0.0 on the first call.
double MonotonicSeconds();

// The current time as seconds with milliseconds, read from the installed TimeSource
// (tools/clock.h) when the object is made.
class MSecTime {
 public:
  MSecTime();
  virtual ~MSecTime() = default;
  double Seconds() const { return mSeconds; }

 private:
  double mSeconds;
};

Platform::FileTime TimeToFileTime(int64_t t);
int64_t FileTimeToTime(const Platform::FileTime& ft);
int64_t SystemTimeToTime(const Platform::SystemTime& st);  // -1 on failure
bool TimeToSystemTime(int64_t t, Platform::SystemTime& st);

void SystemTimeToTm(const Platform::SystemTime& st, int daylight, std::tm& tm);
void TmToSystemTime(const std::tm& tm, Platform::SystemTime& st);

bool NormalizeTm(std::tm& tm);
// The tm read as UTC; -1 outside 1970 to 2038-01-19 and for a day that its month does not have.
int64_t TmToTime(const std::tm& tm);
int64_t MakeTime(std::tm& tm);        // mktime for UTC; -1 leaves tm alone

// Both return a buffer of the calling thread that the next call on it overwrites; null for
// none. LocalTime's mode is 0 for UTC and 1 for local time; it raises Platform::ComError when
// the time-zone component fails its conversion.
std::tm* GmTime(int64_t t);
std::tm* LocalTime(int64_t t, int mode);

// Pieces of the zone rules: 0 for equal times, 1 when a is earlier, 2 when later, -1 for a
// missing one; and the UTC instants of a year's transitions written over the zone's daylight
// (start) and standard (end) dates, compared the same way. LocalTime decides the season by
// Platform::ZoneSeasonAt, which reads the same instants.
int CompareSystemTimes(const Platform::SystemTime* a, const Platform::SystemTime* b);
using Platform::TransitionDay;
int CompareTransitionDates(Platform::TimeZoneInformation& tz, int year);

// "hh:mm:ss.fff" in local time, laid out by the intl settings; "??" and the number when the
// local time is not known.
ZRString TimeOfDayText(double seconds);
ZRString TimeOfDayText(double seconds, const IntlSettings& intl);
ZRString DateText(double seconds);
ZRString DateText(double seconds, const IntlSettings& intl);
