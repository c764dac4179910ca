// Where the system reads the time: the wall clock (seconds since 1970-01-01 00:00 UTC with
// fraction), a 64-bit monotonic millisecond count and the calling thread's processor time.
// Everything that decides by elapsed time reads one installed TimeSource, so that tests set the
// time instead of sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual double UnixSeconds() = 0;
  // Never goes back; 64 bits, so it never wraps.
  virtual uint64_t MonotonicMs() = 0;
  virtual double ThreadCpuSeconds() = 0;
};

// The system's clocks (CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID).
TimeSource& SystemTimeSource();
// The installed source; the system's unless a test installed another.
TimeSource& CurrentTimeSource();
// Installs a source (null: the system's again) and answers the previous one. The source must
// outlive every reader that may still be reading it.
TimeSource* InstallTimeSource(TimeSource* source);

inline double NowUnixSeconds() {
  return CurrentTimeSource().UnixSeconds();
}
inline uint64_t NowMonotonicMs() {
  return CurrentTimeSource().MonotonicMs();
}
inline double NowThreadCpuSeconds() {
  return CurrentTimeSource().ThreadCpuSeconds();
}

// A source whose readings are set by hand; every thread reads the same values.
class ManualTimeSource : public TimeSource {
 public:
  explicit ManualTimeSource(uint64_t monotonicMs = 1000, double unixSeconds = 1.7e9)
      : mMs(monotonicMs), mUnix(unixSeconds) {}

  double UnixSeconds() override { return mUnix.load(std::memory_order_relaxed); }
  uint64_t MonotonicMs() override { return mMs.load(std::memory_order_relaxed); }
  double ThreadCpuSeconds() override { return mCpu.load(std::memory_order_relaxed); }

  void SetMonotonicMs(uint64_t ms) { mMs.store(ms, std::memory_order_relaxed); }
  void SetUnixSeconds(double s) { mUnix.store(s, std::memory_order_relaxed); }
  void SetThreadCpuSeconds(double s) { mCpu.store(s, std::memory_order_relaxed); }
  // Moves both the monotonic and the wall clock on.
  void AdvanceMs(uint64_t ms) {
    mMs.fetch_add(ms, std::memory_order_relaxed);
    SetUnixSeconds(UnixSeconds() + static_cast<double>(ms) / 1000.0);
  }

 private:
  std::atomic<uint64_t> mMs;
  std::atomic<double> mUnix;
  std::atomic<double> mCpu{0.0};
};

// Installs a source for a scope and puts the previous one back.
class ScopedTimeSource {
 public:
  explicit ScopedTimeSource(TimeSource& source) : mPrevious(InstallTimeSource(&source)) {}
  ~ScopedTimeSource() { InstallTimeSource(mPrevious); }
  ScopedTimeSource(const ScopedTimeSource&) = delete;
  ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

 private:
  TimeSource* mPrevious;
};

// A reading of the monotonic clock, or "never": a value never stamped is never fresh and a
// deadline never set is due at once, whatever the clock reads at start-up. One 64-bit word, so
// that it can be kept in an atomic.
class TickStamp {
 public:
  constexpr TickStamp() = default;  // never
  static constexpr TickStamp At(uint64_t ms) { return TickStamp(ms == kNever ? kNever - 1 : ms); }
  static TickStamp Now() { return At(NowMonotonicMs()); }

  constexpr bool IsNever() const { return mMs == kNever; }
  // The reading; only meaningful when not never.
  constexpr uint64_t Ms() const { return mMs; }

  // Milliseconds from the stamp to now; 0 when now lies before it (a stamp another thread took
  // a moment later); the largest count for never.
  constexpr uint64_t ElapsedMs(uint64_t nowMs) const {
    if (IsNever()) return kNever;
    return nowMs > mMs ? nowMs - mMs : 0;
  }
  // Stamped and not more than periodMs ago.
  constexpr bool Within(uint64_t nowMs, uint64_t periodMs) const {
    return !IsNever() && ElapsedMs(nowMs) <= periodMs;
  }
  // As a deadline: due once now lies past it; never is due at once.
  constexpr bool Passed(uint64_t nowMs) const { return IsNever() || nowMs > mMs; }

  constexpr uint64_t Raw() const { return mMs; }
  static constexpr TickStamp FromRaw(uint64_t raw) { return TickStamp(raw); }

  constexpr bool operator==(const TickStamp&) const = default;

 private:
  static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  constexpr explicit TickStamp(uint64_t ms) : mMs(ms) {}

  uint64_t mMs = kNever;
};

// A TickStamp that threads stamp and read without a lock.
class AtomicTickStamp {
 public:
  AtomicTickStamp() = default;
  TickStamp Load() const { return TickStamp::FromRaw(mRaw.load(std::memory_order_acquire)); }
  void Store(TickStamp t) { mRaw.store(t.Raw(), std::memory_order_release); }

 private:
  std::atomic<uint64_t> mRaw{TickStamp().Raw()};
};
