// The schedule of the meter clock writes: when a device's next write falls due, the minutes
// around every five-minute boundary that it avoids, and the report of each write in the system
// log. A device's last write time is shared by all its requests; every change of it is a claim
// (compare and swap), so a write that falls due once is sent by one request only.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/syslog.h"
#include "tools/zrstring.h"

namespace XLVYR {

// The setting's top byte: when any bit is set, its interval holds whatever the map says.
inline constexpr uint32_t kTimeSyncBinding = 0xFF000000;
inline constexpr uint32_t kTimeSyncIntervalBits = 0x00FFFFFF;

// The interval in seconds between clock writes (0: none) from the translator's setting and the
// map's TimeSyncInterval.
int64_t GetTimeSyncInterval(uint32_t setting, uint32_t mapInterval);

// True within 1.25 minutes of every multiple of five minutes of the hour (UTC).
bool IsNearFiveMinuteBoundary(double unixSeconds);

// Whether the device's clock write is due at now. The first check of a device schedules its
// first write 300 s later (one interval when that is shorter); a last write lying half an
// interval or more in the future (the host clock was set back) makes it due at once; a due write
// while nearBoundary (five minutes of the hour) is put off by 15 s. With claim, a due answer also
// claims the write (the last write time becomes now), so that no other request finds it due
// meanwhile; without, the due write is left for a later check.
bool IsTimeSyncDue(std::atomic<int64_t>& last, int64_t interval, double now, bool claim,
                   bool nearBoundary);

// The next write falls due delay seconds from now (0: one interval from now).
void ScheduleTimeSync(std::atomic<int64_t>& last, int64_t interval, int64_t delay, double now);

// How long a failed write waits: a quarter of the interval, 30 to 300 seconds.
int64_t TimeSyncRetryDelay(int64_t interval);

// "TimeSyncing '<device>'" to the local system log (severity 5, the site's name as source,
// message number 102, origin "TORVANE"), with the device's and its site's names from the network
// configuration when it knows them ("DeviceName" and "SiteName" when not). Tests pass a writer
// of their own.
using SystemLogWriter = Platform::HRESULT (*)(const SLMessage&, int, const ZRString&, int32_t,
                                              const ZRString&, const ZRString&);
void LogTimeSync(int32_t deviceId, SystemLogWriter writer = WriteSystemLog);
// "TimeSyncing '<device>' not sent: <reason>", a warning to the local system log, named and
// numbered like the report of a sent write.
void LogTimeSyncNotSent(int32_t deviceId, const ZRString& reason,
                        SystemLogWriter writer = WriteSystemLog);

}  // namespace XLVYR
