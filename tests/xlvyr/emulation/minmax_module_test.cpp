/*
 * Runs the same checks over the minimum and the maximum module, which differ in class id, wording
 * and direction of comparison. MakeTree builds one module with 16 sources, Enable, Reset and up to
 * 32 outputs, and Layout distorts it to provoke configuration errors. The other tests set inputs
 * in a Rig, run passes and read back extremes, triggers, ticks, events and use counts. The order
 * of passes matters, since extremes, triggers and the last reset value carry over from one to the
 * next.
 */
#include "xlvyr/emulation/minmax_module.h"

#include <gtest/gtest.h>

#include "module_classes_fixture.h"

namespace classes_test {
namespace {

constexpr uint32_t kModule = 100;
constexpr uint32_t kSource = 1001;  // source i: 1000 + i
constexpr uint32_t kEnable = 1020;
constexpr uint32_t kReset = 1021;

struct TwinCase {
  uint32_t classId;
  const char* word;
  const char* display;
  bool maximum;
};
const TwinCase kTwins[] = {{511, "Minimum", "Minimum", false}, {512, "Maximum", "Maximum", true}};

// Extremes take handles 101 to 116 and triggers follow directly, 117 to 132, so the output list is
// one unbroken range.
uint32_t Extreme(uint32_t i) {  // output of source i (1-based)
  return kModule + i;
}
uint32_t Trigger(uint32_t i) {
  return kModule + 16 + i;
}

// The defaults describe a valid module; a test case names just the fields it wants to spoil.
struct Layout {
  uint32_t outputs = 32;
  uint32_t enableClass = kBoolean;
  uint32_t badExtreme = 0;  // this output's register is a Numeric_Register
  uint32_t badTrigger = 0;
  const char* setupName = nullptr;  // a setup register of this name
  bool inputGroups = true;
  const char* cutoff = nullptr;  // an event log with this Cutoff ("": none)
};

IRefPtr<TranslationTree> MakeTree(const TwinCase& twin, const Layout& layout = {}) {
  Tree t;
  Tree::ModuleDef m;
  m.handle = kModule;
  m.classId = twin.classId;
  // Input order matters: the sources take positions 0 to 15, then come Enable and Reset, matching
  // the three rows of inputClasses below.
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(kSource + i - 1, kNumericVariable, 0, "Meter " + std::to_string(i));
    m.inputs.push_back(kSource + i - 1);
  }
  t.Reg(kEnable, layout.enableClass, 0, "Enable").Reg(kReset, kPulse, 0, "Reset");
  m.inputs.push_back(kEnable);
  m.inputs.push_back(kReset);
  if (layout.inputGroups) {
    // The last number of each row is the register class expected for that group: 25 for sources,
    // 21 for Enable, 26 for Reset.
    m.inputClasses = {{16, 16, 1, 25}, {1, 1, 1, 21}, {1, 1, 1, 26}};
    m.inputNames = {"Source", "Enable", "Reset"};
  }
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(Extreme(i), i == layout.badExtreme ? kNumeric : kNumericVariable, kModule,
          std::string("MN1 ") + twin.word + " " + std::to_string(i));
    t.Reg(Trigger(i), i == layout.badTrigger ? kNumeric : kPulse, kModule,
          "MN1 Trigger " + std::to_string(i));
  }
  // All 32 registers exist in the tree whatever layout.outputs says. With 31, handle 132 (Trigger
  // 16) is merely left out of the module's list.
  for (uint32_t i = 1; i <= 32 && i <= layout.outputs; ++i) m.outputs.push_back(kModule + i);
  if (layout.setupName != nullptr) {
    t.Reg(99, kNumericVariable, kModule, layout.setupName);
    m.setups.push_back(99);
  }
  // Three states: null makes no event log, "" makes a log without a Cutoff register, and other
  // text becomes the Cutoff value.
  if (layout.cutoff != nullptr) t.EventLog(5000, *layout.cutoff != 0 ? layout.cutoff : nullptr);
  return t.Module(m).Build();
}

TEST(ExtremeModules, ConfigurationErrorsOfBothTwins) {
  // A null message means that the layout does not disturb that twin, so its build must succeed
  // with an empty error.
  struct Case {
    Layout layout;
    const char* minimum;
    const char* maximum;
  };
  // The messages are written out for both twins because the word order differs: "(Minimum 5)
  // missing" against "missing (Maximum 5)".
  const Case cases[] = {
      {{.outputs = 31},
       "One or more required output registers missing for Minimum Module handle 100.",
       "One or more required output registers missing for Maximum Module handle 100."},
      {{.badExtreme = 5},
       "Required output register (Minimum 5) missing for Minimum Module handle 100.",
       "Required output register missing (Maximum 5) for Maximum Module handle 100."},
      {{.badTrigger = 16},
       "Required output register (Trigger 16) missing for Minimum Module handle 100.",
       "Required output register missing (Trigger 16) for Maximum Module handle 100."},
      // " Minimum 1" is looked for in the setups first and matches "... Minimum 12" there.
      {{.setupName = "MN1 Minimum 12"},
       "Required output register (Minimum 1) missing for Minimum Module handle 100.",
       nullptr},
      {{.setupName = "MN1 Maximum 12"},
       nullptr,
       "Required output register missing (Maximum 1) for Maximum Module handle 100."},
      {{.inputGroups = false},
       "Invalid module configuration for Minimum Module handle 100.",
       "Invalid module configuration for Maximum Module handle 100."},
      {{.enableClass = kNumeric},
       "Input linked to invalid VYR register type for Minimum Modules module handle 100. Bad "
       "handle 1020.",
       "Input linked to invalid VYR register type for Maximum Modules module handle 100. Bad "
       "handle 1020."},
      {{}, "", ""},
  };
  for (const TwinCase& twin : kTwins) {
    for (const Case& c : cases) {
      const char* expected = twin.maximum ? c.maximum : c.minimum;
      if (expected == nullptr) expected = "";
      Rig rig;
      EXPECT_EQ(rig.Build(MakeTree(twin, c.layout), {kModule}), expected) << twin.word;
    }
  }
}

TEST(ExtremeModules, ExtremesTriggersAndTicksPassByPass) {
  struct Step {
    double source;  // NaN: the source reads not available
    double minimum, maximum;
    uint32_t minTriggers, maxTriggers;
  };
  const double na = std::nan("");
  // The first value, 10, sets both extremes and counts one trigger each. 7 lowers the minimum and
  // brings its triggers to 2; a second 7 counts nothing, as an equal value is no new extreme. A
  // missing value and 9, which lies between 7 and 10, change nothing, and 12 raises the maximum
  // with its second trigger.
  const Step steps[] = {
      {10, 10, 10, 1, 1}, {7, 7, 10, 2, 1}, {7, 7, 10, 2, 1},
      {na, 7, 10, 2, 1},  {9, 7, 10, 2, 1}, {12, 7, 12, 2, 2},
  };
  for (const TwinCase& twin : kTwins) {
    Rig rig;
    ASSERT_EQ(rig.Build(MakeTree(twin), {kModule}), "");
    // Before the first pass: not available, triggers 0.
    EXPECT_TRUE(rig.Read(Extreme(1)).NotAvailable());
    EXPECT_EQ(rig.Read(Trigger(1)).value, 0.0);
    rig.Set<BooleanType>(kEnable, 1u);
    for (const Step& s : steps) {
      // The source is stamped 250 ms in the past, so the check below can tell the source's tick
      // from the time of the pass.
      const uint64_t sourceTick = rig.clock.MonotonicMs() - 250;
      if (std::isnan(s.source)) {
        rig.SetNotAvailable(kSource);
      } else {
        rig.Set<Float64Type>(kSource, s.source, sourceTick);
      }
      rig.Pass();
      const Out out = rig.Read(Extreme(1));
      ASSERT_EQ(out.kind, DUQKind::Float64Type) << twin.word;
      EXPECT_EQ(out.value, twin.maximum ? s.maximum : s.minimum) << twin.word << " " << s.source;
      EXPECT_EQ(rig.Value(Trigger(1)), twin.maximum ? s.maxTriggers : s.minTriggers) << twin.word;
      // The tick is compared in every step with a value, even where the extreme stays the same: it
      // follows the source, not the last change.
      if (!std::isnan(s.source)) {
        EXPECT_EQ(out.tick, TickStamp::At(sourceTick));
      }
    }
    // Sources without values leave their outputs alone.
    EXPECT_TRUE(rig.Read(Extreme(2)).NotAvailable());
    EXPECT_EQ(rig.Value(Trigger(2)), 0.0);
  }
}

TEST(ExtremeModules, ResetWithoutEnableAndItsEvent) {
  struct Case {
    const char* cutoff;  // null: no Cutoff register, the cutoff is 5
    bool written;
  };
  // The reset event has priority 5 and must lie above the cutoff to be written: 5 suppresses it, 4
  // lets it through.
  const Case cases[] = {{nullptr, false}, {"5", false}, {"4", true}};
  for (const TwinCase& twin : kTwins) {
    for (const Case& c : cases) {
      Rig rig;
      // A null cutoff becomes "" here because Layout reads null as no event log at all, while this
      // case wants a log that lacks the Cutoff register.
      ASSERT_EQ(
          rig.Build(MakeTree(twin, {.cutoff = c.cutoff != nullptr ? c.cutoff : ""}), {kModule}),
          "");
      rig.Set<BooleanType>(kEnable, 1u);
      rig.Set<Float64Type>(kSource, 3.0);
      rig.Pass(2000);
      ASSERT_EQ(rig.Value(Extreme(1)), 3.0);

      // Enable is switched off before the reset arrives, to show that a disabled module still
      // clears its extremes and reports the pulse.
      rig.Set<BooleanType>(kEnable, 0u);
      rig.Set<UnsignedType>(kReset, 4u);  // the first value seen: LastReset starts at 0
      rig.Pass(2001);
      EXPECT_TRUE(rig.Read(Extreme(1)).NotAvailable()) << twin.word;
      EXPECT_EQ(rig.Read(Extreme(1)).time, 2001.0);
      EXPECT_EQ(rig.Value(Trigger(1)), 1.0);  // triggers are not reset
      const std::vector<Event> expected = {{5, kReset, "Pulsed", kModule, "Reset", 2001.0}};
      EXPECT_EQ(rig.events.events, c.written ? expected : std::vector<Event>{}) << c.cutoff;

      rig.Pass(2002);  // 4 -> 4 is no pulse
      EXPECT_EQ(rig.events.events.size(), c.written ? 1u : 0u);
      rig.Set<BooleanType>(kEnable, 1u);
      // After the reset the next value counts as a first one: 8 becomes the minimum too, although
      // 3 was seen earlier. The trigger count goes on from 1 to 2.
      rig.Set<Float64Type>(kSource, 8.0);
      rig.Pass(2003);
      EXPECT_EQ(rig.Value(Extreme(1)), 8.0) << twin.word;
      EXPECT_EQ(rig.Value(Trigger(1)), 2.0);
    }
  }
}

TEST(ExtremeModules, EnablingCountsTheLinkedSourcesInUse) {
  for (const TwinCase& twin : kTwins) {
    Rig rig;
    ASSERT_EQ(rig.Build(MakeTree(twin), {kModule}), "");
    rig.Set<Float64Type>(kSource, 1.0);
    // The first and the last source, 1001 and 1016, are given values so that both ends of the
    // source range are checked.
    rig.Set<Float64Type>(kSource + 15, 1.0);
    rig.Set<BooleanType>(kEnable, 0u);
    rig.Pass();
    EXPECT_EQ(rig.Read(kSource).useCount, 0u);
    rig.Set<BooleanType>(kEnable, 1u);
    rig.Pass();
    rig.Pass();  // counted once per change, not per pass
    EXPECT_EQ(rig.Read(kSource).useCount, 1u);
    EXPECT_EQ(rig.Read(kSource + 15).useCount, 1u);
    rig.Set<BooleanType>(kEnable, 0u);
    rig.Pass();
    // Disabling takes back the use counted on enabling; otherwise the count would grow with each
    // switch of Enable.
    EXPECT_EQ(rig.Read(kSource).useCount, 0u);
  }
}

}  // namespace
}  // namespace classes_test
