/*
 * Tests time stamps in monotonic milliseconds and the replaceable source behind the clock
 * functions. A stamp is compared with a "now" passed in, so the freshness tests need no clock. The
 * source test installs a manual clock for one scope, then checks that the system clock is back.
 */
#include "tools/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

namespace {

TEST(TickStamp, NeverIsNeitherFreshNorAStampAndIsDueAtOnce) {
  const TickStamp never;
  EXPECT_TRUE(never.IsNever());
  // Whatever the clock reads at start-up, 0 included.
  for (uint64_t now : {uint64_t{0}, uint64_t{1}, uint64_t{5000}, ~uint64_t{0}}) {
    EXPECT_FALSE(never.Within(now, ~uint64_t{0})) << now;
    EXPECT_TRUE(never.Passed(now)) << now;
  }
  // Both ends of the clock's range are real stamps, so neither value can stand for "never".
  EXPECT_FALSE(TickStamp::At(0).IsNever());
  EXPECT_FALSE(TickStamp::At(~uint64_t{0}).IsNever());
}

TEST(TickStamp, FreshUpToExactlyThePeriod) {
  struct Case {
    uint64_t stamp, now, period;
    bool within;
  } cases[] = {
      {0, 0, 0, true},
      {1000, 6000, 5000, true},   // exactly the period
      {1000, 6001, 5000, false},  // one past
      {1000, 999, 5000, true},    // a stamp taken a moment after now
      {uint64_t{1} << 40, (uint64_t{1} << 40) + 5000, 5000, true},  // past 32 bits
      {0xFFFFFF00, 0x100000000 + 0x1000, 5000, true},               // across 2^32
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickStamp::At(c.stamp).Within(c.now, c.period), c.within)
        << c.stamp << " " << c.now << " " << c.period;
  }
  // A stamp later than now counts as zero elapsed; plain unsigned subtraction would wrap to a huge
  // age. Passed is strict: the stamp's own tick has not passed yet, the next one has.
  EXPECT_EQ(TickStamp::At(1000).ElapsedMs(999), 0u);
  EXPECT_FALSE(TickStamp::At(1000).Passed(1000));
  EXPECT_TRUE(TickStamp::At(1000).Passed(1001));
}

TEST(TimeSource, InstalledSourceIsReadAndTheSystemOneComesBack) {
  ManualTimeSource manual(42, 1000.5);
  {
    ScopedTimeSource scoped(manual);
    EXPECT_EQ(NowMonotonicMs(), 42u);
    EXPECT_EQ(NowUnixSeconds(), 1000.5);
    // One advance moves both clocks: 42 + 1500 = 1542 ms, and 1000.5 + 1.5 = 1002.0 s.
    manual.AdvanceMs(1500);
    EXPECT_EQ(NowMonotonicMs(), 1542u);
    EXPECT_DOUBLE_EQ(NowUnixSeconds(), 1002.0);
    manual.SetThreadCpuSeconds(0.25);
    EXPECT_EQ(NowThreadCpuSeconds(), 0.25);
    EXPECT_EQ(TickStamp::Now(), TickStamp::At(1542));
  }
  EXPECT_EQ(&CurrentTimeSource(), &SystemTimeSource());
  const double wall = NowUnixSeconds();
  // std::time gives whole seconds, so the two readings can differ by up to a second even when
  // taken together.
  EXPECT_NEAR(wall, static_cast<double>(std::time(nullptr)), 2.0);
  const uint64_t a = NowMonotonicMs();
  EXPECT_LE(a, NowMonotonicMs());
  EXPECT_GE(NowThreadCpuSeconds(), 0.0);
}

TEST(AtomicTickStamp, StartsNeverAndKeepsWhatIsStored) {
  AtomicTickStamp t;
  EXPECT_TRUE(t.Load().IsNever());
  t.Store(TickStamp::At(77));
  EXPECT_EQ(t.Load().Ms(), 77u);
  t.Store(TickStamp());
  EXPECT_TRUE(t.Load().IsNever());
}

}  // namespace
