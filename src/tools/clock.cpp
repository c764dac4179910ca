/*
 * Reads the POSIX clocks and holds the one process-wide pointer that selects the source. The
 * pointer is loaded anew for each request, so an installed source takes effect at the next one.
 */
#include "tools/clock.h"

#include <ctime>

namespace {

constexpr int64_t kIntervalsPerSecond = 10000000;  // 100-nanosecond units

class SystemClocks : public TimeSource {
 public:
  // Counted in 100-nanosecond units since 1970, the resolution of the host's system time.
  double UnixSeconds() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole intervals only: 1 s and 250 ns make 10000002 of them, read as 1.0000002.
    const int64_t intervals = int64_t{now.tv_sec} * kIntervalsPerSecond + now.tv_nsec / 100;
    return static_cast<double>(intervals) / static_cast<double>(kIntervalsPerSecond);
  }
  uint64_t MonotonicMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }
  double ThreadCpuSeconds() override {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }
};

std::atomic<TimeSource*> gInstalled{nullptr};

}  // namespace

TimeSource& SystemTimeSource() {
  // Never deleted, so code that runs during static destruction can still read the time.
  static SystemClocks* clocks = new SystemClocks;
  return *clocks;
}

TimeSource& CurrentTimeSource() {
  TimeSource* installed = gInstalled.load(std::memory_order_acquire);
  return installed ? *installed : SystemTimeSource();
}

TimeSource* InstallTimeSource(TimeSource* source) {
  // Release publishes the source's contents to readers that load the pointer with acquire.
  return gInstalled.exchange(source, std::memory_order_acq_rel);
}
