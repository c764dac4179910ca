/*
 * Decides when a clock write falls due from a single number per device, the last write time in
 * whole seconds, where 0 means not yet scheduled. Delays are expressed by shifting that time into
 * the past, so it need not be the moment of a real write. The check and the scheduling both change
 * it atomically, while the log functions only report and leave it alone.
 */
#include "xlvyr/translators/time_sync.h"

#include <algorithm>
#include <cmath>

#include "nom/nom.h"

namespace XLVYR {

int64_t GetTimeSyncInterval(uint32_t setting, uint32_t mapInterval) {
  if (setting == 0) return 0;
  const int64_t own = setting & kTimeSyncIntervalBits;
  // Setting 0x01000E10 gives 3600 whatever the map says; 0x00000E10 gives 60 for a map interval of
  // 60, 3600 for 20 and 0 for 0.
  if (setting & kTimeSyncBinding) return own;
  if (mapInterval == 0) return 0;
  if (mapInterval >= 30) return mapInterval;
  return own;
}

bool IsNearFiveMinuteBoundary(double unixSeconds) {
  const double hourSeconds = unixSeconds - std::floor(unixSeconds / 3600.0) * 3600.0;
  const double x = hourSeconds / 60.0;  // minutes of the hour, with fraction
  // The window around the full hour wraps from minute 58.75 to 1.25, so the loop over 5 to 55
  // cannot cover it.
  if (x >= 58.75 || x < 1.25) return true;
  for (int k = 5; k <= 55; k += 5) {
    if (x >= k - 1.25 && x < k + 1.25) return true;
  }
  return false;
}

bool IsTimeSyncDue(std::atomic<int64_t>& last, int64_t interval, double nowSeconds, bool claim,
                   bool nearBoundary) {
  if (interval <= 0) return false;
  const auto now = static_cast<int64_t>(std::floor(nowSeconds));
  int64_t seen = last.load();
  for (;;) {
    int64_t l = seen;
    // With interval 3600 the stored time becomes now - 3300, which leaves 300 s to run.
    if (l == 0) l = interval >= 300 ? now - interval + 300 : now;
    if (l - now >= interval / 2) l = now - interval;
    int64_t next = l;
    bool due = false;
    if (now - l > interval) {
      if (nearBoundary) {
        // Stored even without claim, so later checks of any request wait out the 15 s too.
        next = now - interval + 15;
      } else {
        due = true;
        if (claim) next = now;
      }
    }
    // A failed exchange reloads seen. If another request has just claimed the write, the next
    // round finds no time elapsed and answers false.
    if (next == seen || last.compare_exchange_weak(seen, next)) return due;
    // Another request changed it meanwhile: decide again on what it wrote.
  }
}

void ScheduleTimeSync(std::atomic<int64_t>& last, int64_t interval, int64_t delay,
                      double nowSeconds) {
  const auto now = static_cast<int64_t>(std::floor(nowSeconds));
  // Interval 3600 and delay 300 store now - 3300. This overwrites unconditionally, including an
  // earlier claim.
  last.store(delay == 0 ? now : now + delay - interval);
}

int64_t TimeSyncRetryDelay(int64_t interval) {
  return std::clamp<int64_t>(interval / 4, 30, 300);
}

namespace {

// The device's and its site's names from the network configuration, as far as it knows them.
void NamesOf(int32_t deviceId, ZRString& device, ZRString& site) {
  // Set before the lookup so that an unknown device or an exception still leaves printable names.
  device = "DeviceName";
  site = "SiteName";
  try {
    NetworkObjectModel& model = NetworkObjectModel::Instance();
    model.Refresh(false);
    NOMDevice d;
    if (model.GetDevice(deviceId, d)) {
      device = d.Name;
      NOMSite s;
      if (model.GetSite(d.PortID, s)) site = s.Name;
    }
  } catch (...) {
    // The names found so far serve: the write is reported whatever the database answers.
  }
}

}  // namespace

void LogTimeSync(int32_t deviceId, SystemLogWriter writer) {
  ZRString device, site;
  NamesOf(deviceId, device, site);
  writer(SLMessage::Local("TimeSyncing '%s'", device.Data()), 5, site, 102, ZRString("TORVANE"),
         ZRString());
}

void LogTimeSyncNotSent(int32_t deviceId, const ZRString& reason, SystemLogWriter writer) {
  ZRString device, site;
  NamesOf(deviceId, device, site);
  writer(SLMessage::Local("TimeSyncing '%s' not sent: %s", device.Data(), reason.Data()), 50, site,
         102, ZRString("TORVANE"), ZRString());
}

}  // namespace XLVYR
