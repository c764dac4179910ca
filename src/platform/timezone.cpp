/*
 * Reads zone rules, decides the season at an instant and converts between file times, calendar
 * fields, UTC and local seconds. HostTimeZone picks the rule text from the settings, TZ or a zone
 * file, has ParseZoneRule read it and caches the result under a lock. TransitionsInYear places a
 * year's two changes in UTC, ZoneSeasonAt compares an instant with them, and both UtcFromLocal and
 * the registered component rest on that answer. Biases are minutes added to local time to reach
 * UTC, so they are negative east of Greenwich.
 */
#include "platform/timezone.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/host_settings.h"
#include "platform/regular_file.h"

namespace Platform {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;

// The value is -134774; adding it turns days since 1601 into days since 1970.
constexpr int64_t kEpoch1601 = DaysFromCivil(1601, 1, 1);  // negative: days before 1970

// --- POSIX zone rules -------------------------------------------------------------------------

struct RuleReader {
  // Only a view: the rule text must outlive the reader. A read that fails may already have moved
  // pos, so callers give up instead of trying another form.
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  // The NUL at the end matches none of the characters tested for, so callers can look ahead
  // without checking AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : s[pos]; }

  // Takes letters, or any text in angle brackets, as in "<+03>-3", where the name is "+03". Names
  // under three characters are refused.
  bool Name(std::string& out) {
    const size_t start = pos;
    if (Peek() == '<') {
      const size_t close = s.find('>', pos);
      if (close == std::string_view::npos) return false;
      out = std::string(s.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      return out.size() >= 3;
    }
    while (!AtEnd() && ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) {
      ++pos;
    }
    out = std::string(s.substr(start, pos - start));
    return out.size() >= 3;
  }

  bool Number(int32_t& out, int32_t max) {
    if (Peek() < '0' || Peek() > '9') return false;
    int32_t n = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      n = n * 10 + (Peek() - '0');
      // Checked after each digit, so a long run of digits is refused before n can overflow.
      if (n > max) return false;
      ++pos;
    }
    out = n;
    return true;
  }

  // [+-]hh[:mm[:ss]] as seconds.
  bool Offset(int32_t& seconds, int32_t maxHours) {
    int32_t sign = 1;
    if (Peek() == '+' || Peek() == '-') {
      if (Peek() == '-') sign = -1;
      ++pos;
    }
    int32_t h = 0, m = 0, sec = 0;
    if (!Number(h, maxHours)) return false;
    if (Peek() == ':') {
      ++pos;
      if (!Number(m, 59)) return false;
      if (Peek() == ':') {
        ++pos;
        if (!Number(sec, 59)) return false;
      }
    }
    // The sign covers all parts: "-5:30" gives -(18000 + 1800) = -19800.
    seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  // Mm.w.d[/time] into a relative transition date.
  bool Transition(SystemTime& out) {
    if (Peek() != 'M') return false;
    ++pos;
    int32_t m = 0, w = 0, d = 0;
    if (!Number(m, 12) || m < 1 || Peek() != '.') return false;
    ++pos;
    if (!Number(w, 5) || w < 1 || Peek() != '.') return false;
    ++pos;
    if (!Number(d, 6)) return false;
    // Without a "/time" part the change comes at 02:00.
    int32_t at = 2 * 3600;
    if (Peek() == '/') {
      ++pos;
      // A transition hour outside the day has no place in a calendar date.
      if (!Offset(at, 23) || at < 0) return false;
    }
    // The year stays 0, which marks the date as relative, and the week goes into the day field:
    // "M10.5.0/3" becomes month 10, day 5, day of week 0, hour 3.
    out = SystemTime{};
    out.month = static_cast<uint16_t>(m);
    out.dayOfWeek = static_cast<uint16_t>(d);
    out.day = static_cast<uint16_t>(w);
    out.hour = static_cast<uint16_t>(at / 3600);
    out.minute = static_cast<uint16_t>(at / 60 % 60);
    out.second = static_cast<uint16_t>(at % 60);
    return true;
  }
};

// The closing rule line of a zone file (TZif version 2 or later): the text between its last
// two line feeds.
std::optional<std::string> ZoneFileRule(const std::string& path) {
  std::string reason;
  const auto text = ReadRegularFile(path, 1 << 20, reason);
  // Two characters at least, so that the search below can start before the final line feed without
  // wrapping round.
  if (!text || text->size() < 2 || text->back() != '\n') return std::nullopt;
  const size_t start = text->rfind('\n', text->size() - 2);
  if (start == std::string::npos) return std::nullopt;
  // Both line feeds are left out: in "x\nUTC0\n" start is 1 and the length 7 - 1 - 2 = 4, which
  // gives "UTC0".
  return text->substr(start + 1, text->size() - start - 2);
}

// tz: the value of TZ, null when it is unset.
std::optional<std::string> HostZoneRule(const HostSettings& settings, const char* tz) {
  // The setting wins over TZ and the zone files, even when its text later proves unreadable as a
  // rule.
  if (auto rule = settings.Get("TimeZone", "Rule")) return rule;
  if (!tz) return ZoneFileRule("/etc/localtime");
  std::string name = tz;
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  if (name.empty()) return std::string("UTC0");
  // A zone name stays inside the zone directory.
  if (name.find("..") == std::string::npos) {
    const std::string path = name.front() == '/' ? name : "/usr/share/zoneinfo/" + name;
    if (auto rule = ZoneFileRule(path)) return rule;
  }
  // No zone file gave a rule, so the value may be one itself, such as
  // "CET-1CEST,M3.5.0,M10.5.0/3".
  return name;
}

// Local time by the host's zone, so that the component and the module's own rules agree.
class HostRuleTimeZone : public TimeZoneService {
 public:
  HRESULT UtcToLocal(double utc, int32_t, double* local) override {
    if (!local) return kHrPointer;
    const auto zone = HostTimeZone();
    // Written as a negated comparison so that NaN fails as well; the bound keeps the cast to
    // int64_t in range.
    if (!zone || !(std::fabs(utc) < 9.0e15)) return kHrFail;
    // Rounded down, not towards zero: -0.5 lies in the second that starts at -1.
    const uint32_t season = ZoneSeasonAt(*zone, static_cast<int64_t>(std::floor(utc)));
    const int32_t seasonal =
        season == kTimeZoneIdDaylight ? zone->daylightBias : zone->standardBias;
    *local = utc - static_cast<double>((int64_t{zone->bias} + seasonal) * 60);
    return 0;
  }
};

}  // namespace

// month must be 1 to 12, as it indexes the table unchecked. 2000 is a leap year, 1900 is not.
int DaysInMonth(int64_t year, int64_t month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool FileTimeToSystemTime(const FileTime& in, SystemTime& out) {
  const uint64_t ticks = (static_cast<uint64_t>(in.high) << 32) | in.low;
  // With the top bit clear the signed value is not negative, so the divisions and remainders below
  // are not either.
  if (ticks >= (uint64_t{1} << 63)) return false;
  const int64_t t = static_cast<int64_t>(ticks);
  const int64_t days = t / kTicksPerDay;
  const int64_t rest = t % kTicksPerDay;
  int64_t y, m, d;
  CivilFromDays(days + kEpoch1601, y, m, d);
  out.year = static_cast<uint16_t>(y);
  out.month = static_cast<uint16_t>(m);
  out.day = static_cast<uint16_t>(d);
  out.dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out.hour = static_cast<uint16_t>(rest / (kTicksPerSecond * 3600));
  out.minute = static_cast<uint16_t>(rest / (kTicksPerSecond * 60) % 60);
  out.second = static_cast<uint16_t>(rest / kTicksPerSecond % 60);
  // 10000 ticks make a millisecond; anything finer is dropped.
  out.milliseconds = static_cast<uint16_t>(rest / 10000 % 1000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& in, FileTime& out) {
  // The checks come before the arithmetic: DaysInMonth needs a valid month, and the last year
  // allowed keeps the ticks below 2^63.
  if (in.year < 1601 || in.year > 30827 || in.month < 1 || in.month > 12 || in.day < 1 ||
      in.day > DaysInMonth(in.year, in.month) || in.hour > 23 || in.minute > 59 || in.second > 59 ||
      in.milliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(in.year, in.month, in.day) - kEpoch1601;
  const int64_t ticks = days * kTicksPerDay +
                        (in.hour * 3600 + in.minute * 60 + in.second) * kTicksPerSecond +
                        in.milliseconds * int64_t{10000};
  out.low = static_cast<uint32_t>(ticks);
  out.high = static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32);
  return true;
}

std::optional<TimeZoneInformation> ParseZoneRule(std::string_view rule) {
  RuleReader r{rule};
  TimeZoneInformation tz;
  int32_t stdOffset = 0;
  if (!r.Name(tz.standardName) || !r.Offset(stdOffset, 24)) return std::nullopt;
  // POSIX offsets count west as positive, just as the bias does: "CET-1" reads as -3600 seconds, a
  // bias of -60. Odd seconds are dropped.
  tz.bias = stdOffset / 60;
  // Both transition dates keep month 0, which the season functions take as no daylight saving.
  if (r.AtEnd()) return tz;
  if (!r.Name(tz.daylightName)) return std::nullopt;
  // Daylight time is one hour ahead unless the rule gives its own offset. For "CET-1CEST" this is
  // -7200, and the daylight bias becomes (-7200 + 3600) / 60 = -60.
  int32_t dstOffset = stdOffset - 3600;
  if (!r.AtEnd() && r.Peek() != ',' && !r.Offset(dstOffset, 24)) return std::nullopt;
  tz.daylightBias = (dstOffset - stdOffset) / 60;
  if (r.AtEnd()) {
    // A daylight name without dates follows the rule that POSIX takes as default.
    r = RuleReader{",M3.2.0,M11.1.0"};
  }
  if (r.Peek() != ',') return std::nullopt;
  ++r.pos;
  // The first date starts daylight time and the second ends it; text after the second makes the
  // whole rule invalid.
  if (!r.Transition(tz.daylightDate) || r.Peek() != ',') return std::nullopt;
  ++r.pos;
  if (!r.Transition(tz.standardDate) || !r.AtEnd()) return std::nullopt;
  return tz;
}

int TransitionDay(const SystemTime& date) {
  if (date.month < 1 || date.month > 12 || date.year < 1601 || date.year > 30827) return 0;
  if (date.day < 1 || date.day > 5 || date.dayOfWeek > 6) return 0;
  // 1970-01-01 was a Thursday.
  const int64_t firstWeekday = (DaysFromCivil(date.year, date.month, 1) % 7 + 11) % 7;
  // For the last Sunday of March 2024, whose 1st is a Friday (5), this gives 1 + 2 + 28 = 31. For
  // April 2024, which starts on a Monday, it gives 1 + 6 + 28 = 35, and the step back below makes
  // it 28.
  int day = 1 + static_cast<int>((date.dayOfWeek - firstWeekday + 7) % 7) + 7 * (date.day - 1);
  if (day > DaysInMonth(date.year, date.month)) day -= 7;  // the fifth: the last there is
  return day;
}

namespace {

// The instant of a transition in a year, on a local clock that runs offsetSeconds behind UTC;
// nullopt for a date that names no day.
std::optional<int64_t> TransitionUtc(SystemTime t, int64_t year, int64_t offsetSeconds) {
  if (t.year == 0) {
    // The year must be set before TransitionDay reads it. A day of 0 from there is refused by the
    // conversion below.
    t.year = static_cast<uint16_t>(year);
    t.day = static_cast<uint16_t>(TransitionDay(t));
  }
  FileTime ft;
  t.milliseconds = 0;
  // Called only to check the fields; the file time itself is not used.
  if (!SystemTimeToFileTime(t, ft)) return std::nullopt;
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second +
         offsetSeconds;
}

struct ZoneCache {
  std::mutex lock;
  // Tells an empty cache from one that holds null for a rule that could not be read, so a bad rule
  // is not parsed at every call.
  bool filled = false;
  std::shared_ptr<const HostSettings> settings;  // kept, so that its address names it
  // Keeps an unset TZ apart from an empty one: the first leads to /etc/localtime, the second to
  // UTC.
  bool tzSet = false;
  std::string tz;
  std::shared_ptr<const TimeZoneInformation> zone;
};

std::shared_ptr<const TimeZoneInformation> ReadHostTimeZone(const HostSettings& settings,
                                                            const char* tz) {
  const auto rule = HostZoneRule(settings, tz);
  if (!rule) {
    auto utc = std::make_shared<TimeZoneInformation>();
    utc->standardName = "UTC";
    return utc;
  }
  auto zone = ParseZoneRule(*rule);
  if (!zone) return nullptr;
  return std::make_shared<const TimeZoneInformation>(std::move(*zone));
}

}  // namespace

std::optional<ZoneTransitions> TransitionsInYear(const TimeZoneInformation& tz, int64_t year) {
  if (tz.standardDate.month == 0 || tz.daylightDate.month == 0) return std::nullopt;
  // Each date is read on the clock in force just before it. For "CET-1CEST,M3.5.0,M10.5.0/3" in
  // 2024, 31 March 02:00 less one hour and 27 October 03:00 less two hours both give 01:00 UTC.
  const auto start =
      TransitionUtc(tz.daylightDate, year, (int64_t{tz.bias} + tz.standardBias) * 60);
  const auto end = TransitionUtc(tz.standardDate, year, (int64_t{tz.bias} + tz.daylightBias) * 60);
  if (!start || !end) return std::nullopt;
  return ZoneTransitions{*start, *end};
}

uint32_t ZoneSeasonAt(const TimeZoneInformation& tz, int64_t utc) {
  if (tz.standardDate.month == 0 || tz.daylightDate.month == 0) return kTimeZoneIdUnknown;
  int64_t year = 0, month = 0, day = 0;
  // The division rounds down for instants before 1970: -1 gives (-1 - 86399) / 86400 = -1, the
  // last day of 1969. The year is that of UTC, not of local time.
  CivilFromDays(utc >= 0 ? utc / 86400 : (utc - 86399) / 86400, year, month, day);
  const auto t = TransitionsInYear(tz, year);
  if (!t || t->start == t->end) return kTimeZoneIdStandard;
  // With the start after the end, daylight time covers both ends of the year, so either condition
  // is enough. The start instant belongs to daylight time, the end instant does not.
  const bool daylight =
      t->start < t->end ? utc >= t->start && utc < t->end : utc >= t->start || utc < t->end;
  return daylight ? kTimeZoneIdDaylight : kTimeZoneIdStandard;
}

int64_t UtcFromLocal(const TimeZoneInformation& tz, int64_t local) {
  // Tried first, which settles the doubled hour. Under the 2024 rule above, 27 October 02:30 reads
  // as 00:30 UTC, still daylight time. The skipped 31 March 02:30 also reads as 00:30 UTC, before
  // the start, so the standard reading of 01:30 UTC is returned.
  const int64_t daylight = local + (int64_t{tz.bias} + tz.daylightBias) * 60;
  if (ZoneSeasonAt(tz, daylight) == kTimeZoneIdDaylight) return daylight;
  return local + (int64_t{tz.bias} + tz.standardBias) * 60;
}

std::shared_ptr<const TimeZoneInformation> HostTimeZone() {
  // Never freed, so that a call during process shutdown still finds the lock and the zone.
  static ZoneCache* cache = new ZoneCache;
  auto settings = CurrentHostSettings();
  const char* tz = std::getenv("TZ");
  std::lock_guard<std::mutex> hold(cache->lock);
  // Settings are compared by address and TZ by its text, so a change of either is picked up at the
  // next call.
  if (!cache->filled || cache->settings != settings || cache->tzSet != (tz != nullptr) ||
      (tz && cache->tz != tz)) {
    // settings is empty after this move, so the zone is read through the cached pointer.
    cache->settings = std::move(settings);
    cache->tzSet = tz != nullptr;
    cache->tz = tz ? tz : "";
    cache->zone = ReadHostTimeZone(*cache->settings, tz);
    cache->filled = true;
  }
  // Callers share ownership, so a zone they hold stays valid when a later call replaces the cached
  // one.
  return cache->zone;
}

void EnsureDefaultTimeZoneService() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterBuiltinComponent(kTimeZoneServiceProgId,
                             [] { return std::make_shared<HostRuleTimeZone>(); });
  });
}

}  // namespace Platform
