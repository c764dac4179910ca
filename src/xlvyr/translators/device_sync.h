// What every request of one device shares about its clock synchronisation, for the life of the
// process: the time of the last clock write. Requests change it only through the schedule's
// claims (time_sync.h), so that two requests never both send a write that fell due once.
#pragma once

#include <atomic>
#include <cstdint>

namespace XLVYR {

struct DeviceSyncRecord {
  // Seconds since 1970-01-01 UTC; 0 until the device's first check in this process.
  std::atomic<int64_t> LastClockWrite{0};
};

// The device's record, created on first use and kept until the process ends; null when it could
// not be created.
DeviceSyncRecord* GetDeviceSyncRecord(uint32_t deviceId);

}  // namespace XLVYR
