/*
 * Runs a periodic timer module and a feedback module pass by pass and checks the pulse counters
 * they put out. AddTimer and AddFeedback describe a module with its registers in a tree; Rig
 * builds the modules from that tree and returns an error text. A step sets the input values, runs
 * one pass and reads the output, so its result depends on the passes before it. A pulse travels as
 * a change of a counter, not as a level.
 */
#include <gtest/gtest.h>

#include "module_classes_fixture.h"
#include "xlvyr/emulation/feedback_module.h"
#include "xlvyr/emulation/periodic_timer_module.h"

namespace classes_test {
namespace {

constexpr uint32_t kTimer = 300;
constexpr uint32_t kPeriod = 301;
constexpr uint32_t kSyncMode = 302;
constexpr uint32_t kTrigger = 303;
// These two registers have no owning module; the test writes them as the timer's inputs.
constexpr uint32_t kTimerEnable = 3020;
constexpr uint32_t kSync = 3021;

constexpr uint32_t kFeedback = 400;
constexpr uint32_t kPulseOut = 401;
constexpr uint32_t kFeedbackSource = 4020;
constexpr uint32_t kFeedbackEnable = 4021;

// The defaults give a valid timer with Sync unlinked; a case overrides just the fields it is
// about. A null period or syncMode leaves the register without a value, while syncModeRegister =
// false leaves the register out of the tree.
struct TimerLayout {
  const char* period = "900";
  const char* syncMode = "No Trig on Sync";
  bool syncModeRegister = true;
  bool syncLinked = false;
  uint32_t triggerClass = kPulse;
  uint32_t syncSource = kSync;  // what the Sync input is linked to
};

void AddTimer(Tree& t, const TimerLayout& layout) {
  t.Reg(kTimerEnable, kBoolean, 0, "Enable").Reg(kSync, kPulse, 0, "Sync");
  t.Reg(kPeriod, kNumeric, kTimer, "PT1 Period", layout.period);
  Tree::ModuleDef m;
  m.handle = kTimer;
  m.classId = QEPP_PerModule::kClassId;
  // Handle 0 leaves Sync unlinked. Inputs, class rows and names correspond by position.
  m.inputs = {kTimerEnable, layout.syncLinked ? layout.syncSource : 0};
  m.inputClasses = {{1, 1, 1, 21}, {1, 1, 1, 26}};
  m.inputNames = {"Enable", "Sync"};
  m.setups = {kPeriod};
  if (layout.syncModeRegister) {
    t.Reg(kSyncMode, kNumeric, kTimer, "PT1 Sync Mode", layout.syncMode);
    m.setups.push_back(kSyncMode);
  }
  t.Reg(kTrigger, layout.triggerClass, kTimer, "PT1 Trigger");
  m.outputs = {kTrigger};
  t.Module(m);
}

IRefPtr<TranslationTree> TimerTree(const TimerLayout& layout) {
  Tree t;
  AddTimer(t, layout);
  t.EventLog(5000, "4");
  return t.Build();
}

TEST(PeriodicTimerModule, ConfigurationErrors) {
  const struct {
    TimerLayout layout;
    const char* error;
  } cases[] = {
      {{.period = "0"}, "Invalid register value (Period) for PeriodicTimer Module"},
      {{.syncMode = "Sometimes"}, "Invalid register value (Sync Mode) for PeriodicTimer Module"},
      {{.syncModeRegister = false},
       "Required setup register (Sync Mode) missing for PeriodicTimer Module handle 300."},
      {{.triggerClass = kNumeric},
       "Required output register (Trigger) missing for PeriodicTimer Module handle 300."},
      {{.triggerClass = kNumericVariable}, ""},
      {{.period = nullptr, .syncMode = nullptr}, ""},  // no values: 900 and mode 1
  };
  for (const auto& c : cases) {
    Rig rig;
    // An empty string means that the module was built. A trigger register of the wrong class is
    // reported as missing, not as invalid.
    EXPECT_EQ(rig.Build(TimerTree(c.layout), {kTimer}), c.error);
  }
}

TEST(PeriodicTimerModule, ExpiriesSyncAndClockSteps) {
  struct Step {
    double time;
    bool enabled;
    // A pulse is a change of this value, so repeating 1 in later steps pulses once.
    uint32_t sync;  // the Sync counter
    uint32_t triggers;
  };
  const struct {
    const char* name;
    TimerLayout layout;
    // Whether Sync has a value in the cache. Linking alone is not enough: without a value the
    // expiries stay at multiples of the period.
    bool syncCached;
    std::vector<Step> steps;
    uint32_t syncEvents;
  } cases[] = {
      {"aligned to the period",
       {},
       false,
       {{1000, true, 0, 0},
        {1799, true, 0, 0},
        {1800, true, 0, 1},
        {1801, true, 0, 1},
        {2699, true, 0, 1},
        {2700, true, 0, 2}},
       0},
      {"a late pass fires once, the next expiry stays aligned",
       {},
       false,
       {{1000, true, 0, 0}, {1805, true, 0, 1}, {2699, true, 0, 1}, {2700, true, 0, 2}},
       0},
      {"Sync cached: counted from the pass",
       {.syncLinked = true},
       true,
       {{1000, true, 0, 0},
        {1805, true, 0, 0},
        {1900, true, 0, 1},
        {2799, true, 0, 1},
        {2800, true, 0, 2}},
       0},
      {"Sync linked without a cache entry: aligned",
       {.syncLinked = true},
       false,
       {{1000, true, 0, 0}, {1800, true, 0, 1}},
       0},
      {"Sync pulse in mode 1 restarts the period",
       {.syncLinked = true},
       true,
       {{900, true, 0, 0}, {1000, true, 1, 0}, {1800, true, 1, 0}, {1900, true, 1, 1}},
       1},
      {"Sync pulse in mode 0 also fires",
       {.syncMode = "Trigger on Sync", .syncLinked = true},
       true,
       {{900, true, 0, 0}, {1000, true, 1, 1}, {1800, true, 1, 1}, {1900, true, 1, 2}},
       1},
      {"a Sync pulse while disabled is lost",
       {.syncLinked = true},
       true,
       {{1000, false, 1, 0}, {1001, true, 1, 0}, {1900, true, 1, 0}, {1901, true, 1, 1}},
       0},
      {"the clock set back schedules afresh",
       {},
       false,
       {{1000, true, 0, 0}, {2000, true, 0, 1}, {1500, true, 0, 1}, {1800, true, 0, 2}},
       0},
      {"disabling stops it, enabling schedules afresh",
       {.syncLinked = true},
       true,
       {{1000, true, 0, 0},
        {1500, false, 0, 0},
        {1600, true, 0, 0},
        {1900, true, 0, 0},
        {2500, true, 0, 1}},
       0},
  };
  for (const auto& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.Build(TimerTree(c.layout), {kTimer}), "") << c.name;
    // With period 900 a timer started at 1000 expires at 1800, the next multiple; a pass at 1805
    // fires once and the next expiry is 2700, not 2705. With Sync cached it counts from the pass,
    // so a start at 1000 leads to 1900, and a pulse at 1000 moves an expiry of 1800 to 1900.
    for (const Step& s : c.steps) {
      rig.Set<BooleanType>(kTimerEnable, s.enabled ? 1u : 0u);
      if (c.syncCached) rig.Set<UnsignedType>(kSync, s.sync);
      rig.Pass(s.time);
      EXPECT_EQ(rig.Value(kTrigger), s.triggers) << c.name << " at " << s.time;
    }
    std::vector<Event> expected;
    // The cases that expect an event have their pulse in the pass at 1000.
    if (c.syncEvents != 0) expected.push_back({5, kSync, "Pulsed", kTimer, "Sync", 1000.0});
    EXPECT_EQ(rig.events.events, expected) << c.name;
  }
}

// The caller registers the source, which may be another module's output; the loop test passes the
// timer's trigger.
void AddFeedback(Tree& t, uint32_t source, uint32_t outputClass = kPulse) {
  t.Reg(kFeedbackEnable, kBoolean, 0, "Enable");
  t.Reg(kPulseOut, outputClass, kFeedback, "FB1 Pulse Out");
  Tree::ModuleDef m;
  m.handle = kFeedback;
  m.classId = QEPP_FbkModule::kClassId;
  m.inputs = {source, kFeedbackEnable};
  m.inputClasses = {{1, 1, 1, 26}, {1, 1, 1, 21}};
  m.inputNames = {"Source", "Enable"};
  m.outputs = {kPulseOut};
  t.Module(m);
}

TEST(FeedbackModule, PassesPulsesWhileEnabled) {
  {
    Tree t;
    t.Reg(kFeedbackSource, kPulse, 0, "Pulses");
    // The feedback module refuses a numeric variable as its output, a class that the timer accepts
    // for its trigger.
    AddFeedback(t, kFeedbackSource, kNumericVariable);
    Rig rig;
    EXPECT_EQ(rig.Build(t.Build(), {kFeedback}),
              "Required output register missing for Feedback Module handle 400.");
  }
  Tree t;
  t.Reg(kFeedbackSource, kPulse, 0, "Pulses");
  AddFeedback(t, kFeedbackSource);
  Rig rig;
  ASSERT_EQ(rig.Build(t.Build(), {kFeedback}), "");
  const struct {
    uint32_t source;
    bool enabled;
    uint32_t pulses;
  } steps[] = {
      {7, true, 1},  // the first non-zero counter is a pulse
      {8, true, 2},  {8, true, 2}, {9, false, 2}, {9, true, 2},  // not replayed on enabling
      {10, true, 3},
  };
  // Pulse Out counts the pulses passed on and does not copy the source: 7 gives 1. The change to 9
  // comes while disabled and is used up, so enabling with 9 unchanged adds nothing and 10 gives 3.
  for (const auto& s : steps) {
    rig.Set<UnsignedType>(kFeedbackSource, s.source);
    rig.Set<BooleanType>(kFeedbackEnable, s.enabled ? 1u : 0u);
    rig.Pass();
    EXPECT_EQ(rig.Value(kPulseOut), s.pulses) << s.source;
  }
  EXPECT_EQ(rig.Read(kPulseOut).time, rig.clock.UnixSeconds());
}

// A timer's trigger feeds the feedback module, whose output syncs the timer: a loop that
// sequences only because the feedback module has rank 0 and runs first, a pass late.
TEST(FeedbackModule, RanksFirstAndClosesALoopOnePassLate) {
  Tree t;
  // The default mode lets a Sync pulse restart the period without firing. With "Trigger on Sync"
  // the pulse would fire the timer and send another one round the loop.
  AddTimer(t, {.period = "10", .syncLinked = true, .syncSource = kPulseOut});
  AddFeedback(t, kTrigger);
  t.EventLog(5000, "4");
  Rig rig;
  ASSERT_EQ(rig.Build(t.Build(), {kTimer, kFeedback}), "");
  ASSERT_EQ(rig.list->Execution().size(), 2u);
  EXPECT_EQ(rig.list->Execution()[0]->Handle(), kFeedback);

  rig.Set<BooleanType>(kTimerEnable, 1u);
  rig.Set<BooleanType>(kFeedbackEnable, 1u);
  rig.Pass(1000);  // the timer starts: Sync is cached (Pulse Out), expiry 1010
  rig.Pass(1010);  // the timer fires; the feedback module ran before it
  EXPECT_EQ(rig.Value(kTrigger), 1.0);
  EXPECT_EQ(rig.Value(kPulseOut), 0.0);
  rig.Pass(1011);  // the pulse goes round: Pulse Out 1, the timer syncs from 1011
  EXPECT_EQ(rig.Value(kPulseOut), 1.0);
  const std::vector<Event> synced = {{5, kPulseOut, "Pulsed", kTimer, "Sync", 1011.0}};
  EXPECT_EQ(rig.events.events, synced);
  // Without the pulse the expiry after 1010 would be 1020.
  rig.Pass(1020);
  EXPECT_EQ(rig.Value(kTrigger), 1.0);  // not aligned: 1011 + 10
  rig.Pass(1021);
  EXPECT_EQ(rig.Value(kTrigger), 2.0);
}

}  // namespace
}  // namespace classes_test
