// System times, file times and the time-zone rules of the host, in the shapes the time texts
// work with, and the host's time-zone component.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com_error.h"
#include "platform/components.h"

namespace Platform {

// A calendar time split into fields (month 1-12, day of week 0-6 with 0 Sunday).
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, in two 32-bit halves.
struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12), and back, for any year that
// 64-bit arithmetic holds.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

inline void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

// The days of a month (1-12) of a proleptic Gregorian year.
int DaysInMonth(int64_t year, int64_t month);

// False for a file time of 2^63 or more. Fills the day of week.
bool FileTimeToSystemTime(const FileTime& in, SystemTime& out);
// False for fields out of range (years 1601 to 30827); the day of week is not read.
bool SystemTimeToFileTime(const SystemTime& in, FileTime& out);

// A zone's rules: local = UTC - bias minutes; during standard time the standard bias is added,
// during daylight saving the daylight bias. A transition date with year 0 is relative: month,
// day of week, and in the day field the week of the month (1 to 5, 5 the last).
struct TimeZoneInformation {
  int32_t bias = 0;
  std::string standardName;
  SystemTime standardDate;  // end of daylight saving, in local daylight time; month 0: none
  int32_t standardBias = 0;
  std::string daylightName;
  SystemTime daylightDate;  // start of daylight saving, in local standard time
  int32_t daylightBias = 0;
};

inline constexpr uint32_t kTimeZoneIdUnknown = 0;
inline constexpr uint32_t kTimeZoneIdStandard = 1;
inline constexpr uint32_t kTimeZoneIdDaylight = 2;

// Reads a POSIX zone rule such as "CET-1CEST,M3.5.0,M10.5.0/3" (only the month-week-day form
// of transitions). Nothing for text that is not such a rule.
std::optional<TimeZoneInformation> ParseZoneRule(std::string_view rule);

// The day of the month of a relative transition date in its year: the week-th (5: the last)
// dayOfWeek of the month, the week in the day field; 0 for a date that names no day.
int TransitionDay(const SystemTime& date);

// The instants (seconds since 1970 UTC) at which a zone's daylight saving starts and ends in a
// year: its daylight date read on the standard clock, its standard date on the daylight clock. A
// date with year 0 is relative (TransitionDay), any other is taken as it stands. Nothing for a
// zone without daylight saving or a date that names no day.
struct ZoneTransitions {
  int64_t start = 0;
  int64_t end = 0;
};
std::optional<ZoneTransitions> TransitionsInYear(const TimeZoneInformation& tz, int64_t year);

// The season of a zone at an instant (seconds since 1970 UTC): kTimeZoneIdUnknown for a zone
// without daylight saving, else kTimeZoneIdDaylight inside its daylight-saving period of that
// year (which may span the new year, south of the equator) and kTimeZoneIdStandard outside it.
// A zone whose two transitions fall together keeps standard time. This is the one place that
// decides whether a zone is in daylight time.
uint32_t ZoneSeasonAt(const TimeZoneInformation& tz, int64_t utc);

// The instant of a local wall time (seconds since 1970 read on the zone's clock), in the season
// of that instant: the daylight reading when it falls in daylight time, else the standard one.
// An hour that the clock passes twice reads as daylight time; one that it skips as standard.
int64_t UtcFromLocal(const TimeZoneInformation& tz, int64_t local);

// The host's zone: the rule of [TimeZone] Rule in the host settings; else the rule of the zone
// that TZ names (or of /etc/localtime), taken from the zone file's closing rule line, or TZ
// itself read as a rule; else UTC without daylight saving. Read and parsed once for each host
// settings and value of TZ that it is asked under; null for a rule that cannot be read.
std::shared_ptr<const TimeZoneInformation> HostTimeZone();

inline constexpr const char* kTimeZoneServiceProgId = "ZRLTimeZone.TimeZoneConverter";

// The host's time-zone component.
class TimeZoneService : public Component {
 public:
  // UTC seconds to local seconds; flags is 0.
  virtual HRESULT UtcToLocal(double utc, int32_t flags, double* local) = 0;
};

// Registers the built-in default (local time by the host's zone, HostTimeZone) once; it fails its
// conversion for a zone that cannot be read.
void EnsureDefaultTimeZoneService();

}  // namespace Platform
