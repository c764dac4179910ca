#include "xlvyr/emulation/diagnostics_module.h"

#include <gtest/gtest.h>

#include "module_classes_fixture.h"

namespace classes_test {
namespace {

constexpr uint32_t kModule = 700;
constexpr double kHour = 1800000000.0;  // 11:00:00 of some day

// Output handles by name; the one-hour register comes before the all-time one, so that a plain
// first match would bind it to both labels.
const std::vector<std::string> kNames = {
    "DIA AvgHighSpeedCacheUpdateRateOneHourReset",
    "DIA AvgHighSpeedCacheUpdateRate",
    "DIA DeviceID",
    "DIA CacheUpdateStatsReset",
    "DIA NumCalcThreads",
    "DIA LastCalcPeriodThread",
    "DIA LastCalcTimeStampThread",
    "DIA AvgLowSpeedCacheUpdateRate",
    "DIA Other",
};
uint32_t Output(const std::string& label) {
  for (uint32_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == "DIA " + label) return kModule + 1 + i;
  }
  return 0;
}

IRefPtr<TranslationTree> MakeTree() {
  Tree t;
  Tree::ModuleDef m;
  m.handle = kModule;
  m.classId = QEPP_DiaModule::kClassId;
  for (uint32_t i = 0; i < kNames.size(); ++i) {
    t.Reg(kModule + 1 + i, kNumeric, kModule, kNames[i]);
    m.outputs.push_back(kModule + 1 + i);
  }
  return t.Module(m).Build();
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(rig.Build(MakeTree(), {kModule}), ""); }
  template <class F>
  void Stats(F f) {
    std::lock_guard<CountingRecursiveLock> guard(rig.cache->Lock);
    f(rig.cache->Statistics);
  }
  Rig rig;
};

TEST_F(DiagnosticsTest, EachRegisterShowsOneStatistic) {
  Stats([](XLVYR::CacheStatistics& s) {
    s.HighSpeedPeriodSum = 10.0;
    s.HighSpeedPeriodCount = 4;
    s.HighSpeedPeriodSumHour = 3.0;
    s.HighSpeedPeriodCountHour = 1;
  });
  rig.Pass(kHour - 2);
  // The first pass shows the averages before it clears them.
  EXPECT_EQ(rig.Value(Output("AvgHighSpeedCacheUpdateRate")), 2.5);
  EXPECT_EQ(rig.Value(Output("AvgHighSpeedCacheUpdateRateOneHourReset")), 3.0);
  EXPECT_EQ(rig.Value(Output("AvgLowSpeedCacheUpdateRate")), 0.0);  // divisor 0
  EXPECT_EQ(rig.Read(Output("AvgLowSpeedCacheUpdateRate")).kind, DUQKind::Float64Type);
  // The engine writes the device's id and the thread count after the modules ran: they show
  // from the next pass on.
  EXPECT_EQ(rig.Value(Output("DeviceID")), 0.0);
  EXPECT_EQ(rig.Read(Output("DeviceID")).kind, DUQKind::UnsignedType);
  EXPECT_EQ(rig.Value(Output("LastCalcPeriodThread")), 0.0);
  EXPECT_EQ(rig.Value(Output("LastCalcTimeStampThread")), kHour - 2);
  EXPECT_EQ(rig.Value(Output("CacheUpdateStatsReset")), 1.0);
  EXPECT_TRUE(rig.Read(Output("Other")).NotAvailable());
  for (uint32_t i = 0; i < kNames.size(); ++i) {
    EXPECT_EQ(rig.Read(kModule + 1 + i).time, kHour - 2) << kNames[i];
    EXPECT_TRUE(rig.Read(kModule + 1 + i).tick.IsNever()) << kNames[i];
  }
  rig.Pass(kHour - 1);
  EXPECT_EQ(rig.Value(Output("DeviceID")), kDevice);
  EXPECT_EQ(rig.Value(Output("NumCalcThreads")), 1.0);
  EXPECT_EQ(rig.Value(Output("LastCalcPeriodThread")), 0.0);
  EXPECT_EQ(rig.Value(Output("AvgHighSpeedCacheUpdateRate")), 0.0);
  EXPECT_EQ(rig.Value(Output("AvgHighSpeedCacheUpdateRateOneHourReset")), 0.0);
}

TEST_F(DiagnosticsTest, HourlyResetAtEachNewHour) {
  const struct {
    double time;
    double hourSum;  // the hourly high-speed sum set before the pass (count 2)
    double shownHourly;
    uint32_t resets;
    bool hourCleared;
  } steps[] = {
      {kHour - 2, 0, 0, 1, true},      // the first pass
      {kHour - 1, 4, 2, 1, false},     // 10:59:59
      {kHour, 6, 3, 2, true},          // 11:00:00
      {kHour + 1, 8, 4, 2, false},     //
      {kHour + 3599, 8, 4, 2, false},  // 11:59:59
      {kHour + 3600, 8, 4, 3, true},   // 12:00:00
  };
  for (const auto& s : steps) {
    Stats([&](XLVYR::CacheStatistics& st) {
      st.HighSpeedPeriodSumHour = s.hourSum;
      st.HighSpeedPeriodCountHour = s.hourSum != 0 ? 2 : 0;
      st.HighSpeedPeriodSum = 8.0;  // only the first pass clears the all-time sums
      st.HighSpeedPeriodCount = 2;
    });
    rig.Pass(s.time);
    EXPECT_EQ(rig.Value(Output("CacheUpdateStatsReset")), s.resets) << s.time;
    EXPECT_EQ(rig.Value(Output("AvgHighSpeedCacheUpdateRateOneHourReset")), s.shownHourly);
    Stats([&](XLVYR::CacheStatistics& st) {
      EXPECT_EQ(st.HighSpeedPeriodCountHour == 0, s.hourCleared || s.hourSum == 0) << s.time;
      EXPECT_EQ(st.HighSpeedPeriodCount, s.time == kHour - 2 ? 0u : 2u) << s.time;
    });
  }
}

}  // namespace
}  // namespace classes_test
