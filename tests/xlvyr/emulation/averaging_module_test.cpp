/*
 * Runs the averaging module pass by pass against a built tree and checks its configuration errors,
 * its averages and what restarts them. MakeTree lays out sixteen sources, three control inputs, a
 * setup register and the outputs; a Rig builds the module from it and returns an error text, empty
 * on success. After that each step writes inputs, runs Pass and reads the outputs back, so what a
 * step expects depends on the steps since the last restart.
 */
#include "xlvyr/emulation/averaging_module.h"

#include <gtest/gtest.h>

#include <cmath>

#include "module_classes_fixture.h"

namespace classes_test {
namespace {

constexpr uint32_t kModule = 200;
constexpr uint32_t kSource = 2001;  // source i: 2000 + i
constexpr uint32_t kEnable = 2020;
constexpr uint32_t kReset = 2021;
constexpr uint32_t kOperateNow = 2022;
constexpr uint32_t kCalcMode = 299;
constexpr uint32_t kValue1 = 201;

// The defaults describe a module that builds without error, so each case states only what differs.
struct Layout {
  const char* calcMode = "Average Mode";  // null: no value text
  bool operateNowLinked = false;
  bool secondSetup = false;
  uint32_t outputs = 16;
  // Counted from 1; 0 leaves all outputs with the right class.
  uint32_t badValue = 0;
};

IRefPtr<TranslationTree> MakeTree(const Layout& layout = {}) {
  Tree t;
  Tree::ModuleDef m;
  m.handle = kModule;
  m.classId = QEPP_AvgModule::kClassId;
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(kSource + i - 1, i == 2 ? kBounded : kNumericVariable, 0, "Meter " + std::to_string(i));
    m.inputs.push_back(kSource + i - 1);
  }
  t.Reg(kEnable, kBoolean, 0, "Enable").Reg(kReset, kPulse, 0, "Reset");
  t.Reg(kOperateNow, kPulse, 0, "Operate");
  // The order matters: sources, Enable, Reset, Operate Now. Handle 0 holds the place of an
  // unlinked Operate Now.
  m.inputs.insert(m.inputs.end(), {kEnable, kReset, layout.operateNowLinked ? kOperateNow : 0});
  m.inputClasses = {{16, 16, 1, 25, 24}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}};
  m.inputNames = {"Source", "Enable", "Reset", "Operate Now"};
  t.Reg(kCalcMode, kNumeric, kModule, "AV1 Calc Mode", layout.calcMode);
  m.setups = {kCalcMode};
  if (layout.secondSetup) {
    t.Reg(298, kNumeric, kModule, "AV1 Other", "1");
    m.setups.push_back(298);
  }
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(kValue1 + i - 1, i == layout.badValue ? kNumeric : kNumericVariable, kModule,
          "AV1 Value " + std::to_string(i));
    if (i <= layout.outputs) m.outputs.push_back(kValue1 + i - 1);
  }
  t.EventLog(5000, "4");
  return t.Module(m).Build();
}

TEST(AveragingModule, ConfigurationErrors) {
  const struct {
    Layout layout;
    const char* error;
  } cases[] = {
      {{.secondSetup = true}, "Required setup register missing for Averaging Module handle 200."},
      {{.outputs = 15},
       "One or more required output registers missing for Averaging Module handle 200."},
      {{.badValue = 3},
       "Required output register (Value 3)missing for Averaging Module handle 200."},
      {{.calcMode = "Median"}, "Invalid register value (Calc Mode) for Averaging Module"},
      {{.calcMode = "RMS Mode"}, ""},
      {{.calcMode = nullptr}, ""},
  };
  // An unknown mode text is an error, while a missing one is accepted and averages as the mean.
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Build(MakeTree(c.layout), {kModule}), c.error);
  }
}

// Worked through: the mean goes 2, 6/2 = 3, 15/3 = 5, stays at 5 when the source is not available,
// then 16/4 = 4. RMS gives the root of (9 + 16)/2 = 12.5. With Operate Now linked only 4 and 8 are
// taken, giving (4 + 8)/2 = 6.
TEST(AveragingModule, MeanAndRmsPassByPass) {
  const double na = std::nan("");  // the output reads not available
  struct Step {
    double source;  // NaN: the source reads not available
    uint32_t operateNow;
    double value;
    bool taken = true;  // a value was taken: the output carries the pass time
  };
  const struct {
    const char* name;
    Layout layout;
    std::vector<Step> steps;
  } cases[] = {
      {"mean, Operate Now unlinked",
       {},
       {{2, 0, 2}, {4, 0, 3}, {9, 0, 5}, {na, 0, 5, false}, {1, 0, 4}}},
      {"rms", {.calcMode = "RMS Mode"}, {{3, 0, 3}, {4, 0, std::sqrt(12.5)}}},
      {"no mode text: mean", {.calcMode = nullptr}, {{3, 0, 3}, {5, 0, 4}}},
      // Values are taken only when the counter changed; the first non-zero counter is a pulse.
      {"Operate Now linked",
       {.operateNowLinked = true},
       {{2, 0, na}, {4, 1, 4}, {6, 1, 4, false}, {8, 2, 6}, {10, 2, 6, false}}},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.Build(MakeTree(c.layout), {kModule}), "") << c.name;
    rig.Set<BooleanType>(kEnable, 1u);
    for (const Step& s : c.steps) {
      if (std::isnan(s.source)) {
        rig.SetNotAvailable(kSource);
      } else {
        // The source's stamp is 40 ms old, yet the output is expected to carry the pass time.
        rig.Set<Float64Type>(kSource, s.source, rig.clock.MonotonicMs() - 40);
      }
      // Written in all cases; without the link it has no effect on the averages.
      rig.Set<UnsignedType>(kOperateNow, s.operateNow);
      rig.Pass();
      const Out out = rig.Read(kValue1);
      if (std::isnan(s.value)) {
        EXPECT_TRUE(out.NotAvailable()) << c.name;
      } else {
        EXPECT_DOUBLE_EQ(out.value, s.value) << c.name << " " << s.source;
        EXPECT_EQ(out.time == rig.clock.UnixSeconds(), s.taken) << c.name << " " << s.source;
      }
    }
    EXPECT_TRUE(rig.Read(kValue1 + 2).NotAvailable());  // source 3 never had a value
  }
}

TEST(AveragingModule, ResetByPulseByEnablingAndByDisabling) {
  Rig rig;
  ASSERT_EQ(rig.Build(MakeTree({.operateNowLinked = false}), {kModule}), "");
  const auto pass = [&](double v) {
    rig.Set<Float64Type>(kSource, v);
    rig.Pass();
    return rig.Read(kValue1);
  };
  rig.Set<BooleanType>(kEnable, 1u);
  pass(2);
  EXPECT_EQ(pass(4).value, 3.0);
  // The module holds a use of its source while enabled and gives it up when disabled.
  EXPECT_EQ(rig.Read(kSource).useCount, 1u);

  rig.Set<BooleanType>(kEnable, 0u);
  EXPECT_TRUE(pass(100).NotAvailable());
  EXPECT_EQ(rig.Read(kSource).useCount, 0u);
  rig.Set<BooleanType>(kEnable, 1u);
  EXPECT_EQ(pass(10).value, 10.0);  // restarted: the values before are gone
  EXPECT_EQ(pass(20).value, 15.0);

  rig.Set<UnsignedType>(kReset, 1u);
  // Had the earlier values been kept, the result would be (10 + 20 + 6)/3 = 12.
  EXPECT_EQ(pass(6).value, 6.0);  // reset at the start of the pass, then taken
  ASSERT_EQ(rig.events.events.size(), 1u);
  EXPECT_EQ(rig.events.events[0],
            (Event{5, kReset, "Pulsed", kModule, "Reset", rig.clock.UnixSeconds()}));
  // The counter is still 1, so there is no second reset: (6 + 8)/2 = 7.
  EXPECT_EQ(pass(8).value, 7.0);
}

}  // namespace
}  // namespace classes_test
