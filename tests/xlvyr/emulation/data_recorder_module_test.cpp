/*
 * Builds a one-module register tree from a Layout, runs a data recorder module on it, and checks
 * which layouts it accepts and what it logs. Each test gives its Rig a log buffer before Build;
 * those that run the module then set input registers, call Pass, and look at the records, outputs
 * or events. A record is asked for by raising the number in the record register, since a pass with
 * an unchanged number adds none. Table-driven tests make a fresh Rig for each case, so no module
 * state carries over.
 */
#include "xlvyr/emulation/data_recorder_module.h"

#include <gtest/gtest.h>

#include "module_classes_fixture.h"

namespace classes_test {
namespace {

constexpr uint32_t kModule = 600;
constexpr uint32_t kDepth = 601;
constexpr uint32_t kThreshold = 602;
constexpr uint32_t kAction = 603;
constexpr uint32_t kDataLog = 610;
constexpr uint32_t kLogState = 611;
constexpr uint32_t kRecordsLeft = 612;
constexpr uint32_t kRecordComplete = 613;
constexpr uint32_t kSource = 6001;  // source i: 6000 + i
constexpr uint32_t kEnable = 6020;
constexpr uint32_t kRecord = 6021;
constexpr uint32_t kRearm = 6022;
constexpr uint32_t kReset = 6023;

struct Layout {
  const char* depth = "5";
  bool boundedDepth = true;  // the log's recorder needs a bounded depth register
  bool depthFirst = true;
  bool withReset = true;
  // Cleared only together with withReset: on its own it would leave the reset group as the sole
  // group, out of step with the inputs.
  bool inputGroups = true;
  // Numbers count from 1; a source left out stays unlinked and adds no field to a record.
  std::vector<uint32_t> sources = {1, 3};
  // Keeps the first so many of data log, log state, records left and record complete, so 3 drops
  // record complete. It must not exceed 4, because MakeTree moves an iterator this far.
  uint32_t outputs = 4;
  uint32_t logClass = kLog;
  uint32_t completeClass = kPulse;
  const char* threshold = nullptr;
  const char* action = nullptr;
};

IRefPtr<TranslationTree> MakeTree(const Layout& layout = {}) {
  Tree t;
  Tree::ModuleDef m;
  m.handle = kModule;
  m.classId = QEPP_DreModule::kClassId;
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(kSource + i - 1, i == 3 ? kBoolean : kNumericVariable, 0, "Meter " + std::to_string(i));
  }
  // All sixteen slots exist and 0 marks an unlinked one, so the inputs after them keep their
  // positions. Sources {1, 3} put 6001 in slot 0 and 6003 in slot 2.
  m.inputs.assign(16, 0);
  for (uint32_t i : layout.sources) m.inputs[i - 1] = kSource + i - 1;
  t.Reg(kEnable, kBoolean, 0, "Enable").Reg(kRecord, kPulse, 0, "Record");
  t.Reg(kRearm, kPulse, 0, "Rearm").Reg(kReset, kPulse, 0, "Reset");
  m.inputs.insert(m.inputs.end(), {kEnable, kRecord, kRearm});
  if (layout.inputGroups) {
    m.inputClasses = {{16, 16, 1, 25, 24, 21}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}};
    m.inputNames = {"Source", "Enable", "Record", "Rearm"};
  }
  if (layout.withReset) {
    m.inputs.push_back(kReset);
    m.inputClasses.push_back({1, 1, 1, 26});
    m.inputNames.push_back("Reset");
  }
  if (layout.boundedDepth) {
    t.Bounded(kDepth, kModule, "DR1 Depth", layout.depth);
  } else {
    // Has the class of a bounded register but is not made through Bounded; the module still passes
    // set-up with it, and the trouble shows only when a record is appended.
    t.Reg(kDepth, kBounded, kModule, "DR1 Depth", layout.depth);
  }
  t.Reg(kThreshold, kNumeric, kModule, "DR1 Staleness Threshold", layout.threshold);
  t.Reg(kAction, kNumeric, kModule, "DR1 Staleness Action", layout.action);
  // Set-up registers are matched by position, so a threshold in the first place makes the depth
  // count as missing.
  m.setups = layout.depthFirst ? std::vector<uint32_t>{kDepth, kThreshold, kAction}
                               : std::vector<uint32_t>{kThreshold, kDepth, kAction};
  t.Reg(kDataLog, layout.logClass, kModule, "DR1 Data Log");
  t.Reg(kLogState, kBoolean, kModule, "DR1 Log State");
  t.Reg(kRecordsLeft, kNumeric, kModule, "DR1 Records Left");
  t.Reg(kRecordComplete, layout.completeClass, kModule, "DR1 Record Complete");
  const std::vector<uint32_t> outputs = {kDataLog, kLogState, kRecordsLeft, kRecordComplete};
  m.outputs.assign(outputs.begin(), outputs.begin() + layout.outputs);
  t.EventLog(5000, "4");
  return t.Module(m).Build();
}

// An empty error means that the set-up succeeded. The depth range includes both ends: 1 and 2000
// pass, 0 and 2001 do not. Four input groups are accepted without the reset, but no groups at all
// are refused.
TEST(DataRecorderModule, ConfigurationErrors) {
  const struct {
    Layout layout;
    const char* error;
  } cases[] = {
      {{.depth = "0"},
       "Setup register (Depth) outside valid range for DataRecorder Module handle 600."},
      {{.depth = "2001"},
       "Setup register (Depth) outside valid range for DataRecorder Module handle 600."},
      {{.depth = "1"}, ""},
      {{.depth = "2000"}, ""},
      {{.depthFirst = false},
       "Required setup register (Depth) missing for DataRecorder Module handle 600."},
      {{.withReset = false, .inputGroups = false},
       "Invalid module configuration for Datarecorder Module handle 600."},
      {{.withReset = false}, ""},
      {{.outputs = 3},
       "One or more required output registers missing for DataRecorder Module handle 600."},
      {{.logClass = kNumeric},
       "Required output register (Data Log) missing for DataRecorder Module handle 600."},
      {{.completeClass = kNumeric},
       "Required output register (Record Complete) missing for DataRecorder Module handle 600."},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.UseLogBuffer();
    EXPECT_EQ(rig.Build(MakeTree(c.layout), {kModule}), c.error) << c.layout.depth;
  }
}

TEST(DataRecorderModule, TheLogKeepsTheDepthsTheModuleAccepts) {
  const struct {
    const char* depth;
    size_t kept;  // of three records
  } cases[] = {{"1", 1}, {"2", 2}, {"2000", 3}};
  for (const auto& c : cases) {
    Rig rig;
    rig.UseLogBuffer();
    ASSERT_EQ(rig.Build(MakeTree({.depth = c.depth}), {kModule}), "");
    rig.Set<BooleanType>(kEnable, 1u);
    for (uint32_t n = 1; n <= 3; ++n) {
      rig.Set<UnsignedType>(kRecord, n);
      rig.Pass();
    }
    // The log drops records beyond its depth: after three pulses, depth 2 keeps two and depth 2000
    // keeps all three.
    EXPECT_EQ(rig.Records(kDataLog).size(), c.kept) << c.depth;
    EXPECT_FALSE(rig.Module<QEPP_DreModule>(kModule)->AppendFailureReported());
  }
}

TEST(DataRecorderModule, RecordsOnePulseAtATimeWhileEnabled) {
  for (bool withReset : {true, false}) {
    Rig rig;
    rig.UseLogBuffer();
    ASSERT_EQ(rig.Build(MakeTree({.withReset = withReset}), {kModule}), "");
    EXPECT_FALSE(rig.Read(kDataLog).present);  // its reads go to the log buffer
    EXPECT_EQ(rig.Read(kLogState).kind, DUQKind::BooleanType);
    EXPECT_TRUE(rig.Read(kRecordsLeft).present);
    EXPECT_FALSE(rig.Read(kRecordsLeft).hasValue);

    rig.Set<Float64Type>(kSource, 1.5);
    rig.Set<BooleanType>(kSource + 2, 1u);
    rig.Set<BooleanType>(kEnable, 0u);
    rig.Set<UnsignedType>(kRecord, 1u);
    rig.Pass(4000);  // disabled: the pulse is lost
    rig.Set<BooleanType>(kEnable, 1u);
    // The record register still holds 1, which the disabled pass has already used up, so enabling
    // must not produce a late record.
    rig.Pass(4001);
    EXPECT_TRUE(rig.Records(kDataLog).empty());
    EXPECT_EQ(rig.Value(kRecordComplete), 0.0);

    const TickStamp completeTick = rig.Read(kRecordComplete).tick;
    rig.Set<UnsignedType>(kRecord, 2u);
    rig.Pass(4002);
    rig.Set<Float64Type>(kSource, 2.5);
    rig.Set<UnsignedType>(kRecord, 3u);
    rig.Pass(4003);
    // No new pulse here: the log must stay at two records, and the time of record complete must
    // stay at 4003, not move to 4004.
    rig.Pass(4004);
    // Sources 1 and 3 linked, 2 not: two values a record.
    const std::vector<std::vector<std::string>> expected = {{"1.5", "1"}, {"2.5", "1"}};
    EXPECT_EQ(rig.Records(kDataLog), expected) << withReset;
    EXPECT_EQ(rig.Value(kRecordComplete), 2.0);
    EXPECT_EQ(rig.Read(kRecordComplete).time, 4003.0);
    EXPECT_EQ(rig.Read(kRecordComplete).tick, completeTick);  // its tick is left alone
    EXPECT_EQ(rig.Read(kSource).useCount, 1u);

    // Reset: only the five-group layout has the input.
    rig.Set<UnsignedType>(kReset, 1u);
    rig.Pass(4005);
    // The reset register is in the tree in both layouts, but without the link its pulse neither
    // empties the log nor raises an event.
    EXPECT_EQ(rig.Records(kDataLog).size(), withReset ? 0u : 2u);
    const std::vector<Event> reset = {{5, kReset, "Pulsed", kModule, "Reset", 4005.0}};
    EXPECT_EQ(rig.events.events, withReset ? reset : std::vector<Event>{});
  }
}

TEST(DataRecorderModule, StaleSourcesByThresholdAndAction) {
  // Ages must come out right when the millisecond count passes 32 bits. From kWrap - 5000 to kWrap
  // + 125000 is 130000 ms, though the low 32 bits of the later time are the smaller number.
  constexpr uint64_t kWrap = uint64_t{1} << 32;
  const struct {
    const char* name;
    // Null leaves the module's default, under which 110 s is fresh and exactly 120 s is already
    // stale. With "200", an age of 130 s is fresh again.
    const char* threshold;
    // Matters only for a stale source. Both spellings of the last-known action keep the value 4;
    // null or an unknown text falls back to logging NA.
    const char* action;
    uint64_t refreshed, now;  // monotonic ms
    const char* recorded;
  } cases[] = {
      {"130 s old, Log N/A", nullptr, nullptr, 500000, 630000, "NA"},
      {"130 s old, Last-Known-Value", nullptr, "Use Last-Known-Value", 500000, 630000, "4"},
      {"110 s old", nullptr, nullptr, 500000, 610000, "4"},
      {"120 s old is stale", nullptr, nullptr, 500000, 620000, "NA"},
      {"130 s across the 32-bit wrap", nullptr, "Log N/A", kWrap - 5000, kWrap + 125000, "NA"},
      {"130 s across the wrap, last known", nullptr, "Last-Known-Value", kWrap - 5000,
       kWrap + 125000, "4"},
      {"110 s across the wrap", nullptr, nullptr, kWrap - 5000, kWrap + 105000, "4"},
      {"threshold 200", "200", nullptr, 500000, 630000, "4"},
      {"an action named by neither", nullptr, "Sometimes", 500000, 630000, "NA"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.UseLogBuffer();
    ASSERT_EQ(rig.Build(MakeTree({.sources = {1}, .threshold = c.threshold, .action = c.action}),
                        {kModule}),
              "");
    rig.Set<BooleanType>(kEnable, 1u);
    rig.Set<Float64Type>(kSource, 4.0, c.refreshed);
    rig.Set<UnsignedType>(kRecord, 1u);
    // For the first case the clock is set to 629000, the pass runs at 630000, and the source
    // refreshed at 500000 is 130 s old.
    rig.clock.SetMonotonicMs(c.now - 1000);  // the pass moves it on by a second
    rig.Pass();
    EXPECT_EQ(rig.Records(kDataLog), (std::vector<std::vector<std::string>>{{c.recorded}}))
        << c.name;
  }
}

TEST(DataRecorderModule, DestructionSavesTheLog) {
  Rig rig;
  XLVYR::LogBuffer& logs = rig.UseLogBuffer();
  ASSERT_EQ(rig.Build(MakeTree(), {kModule}), "");
  rig.Set<BooleanType>(kEnable, 1u);
  for (uint32_t n = 1; n <= 3; ++n) {
    rig.Set<Float64Type>(kSource, n * 1.0);
    rig.Set<UnsignedType>(kRecord, n);
    rig.Pass();
  }
  EXPECT_EQ(logs.RecorderCount(), 1u);
  // The engine, the list and the cache are all made to let go, so that the module ends and its
  // recorder leaves the log buffer while the rig itself lives on.
  rig.engine = {};
  rig.list = {};
  rig.cache->ModuleList = {};
  EXPECT_EQ(logs.RecorderCount(), 0u);
  // A new recorder restores the records from the file the module's end saved.
  EXPECT_EQ(rig.Records(kDataLog).size(), 3u);
}

TEST(DataRecorderModule, AFailedAppendIsReportedAndTheDeviceRuns) {
  Rig rig;
  rig.UseLogBuffer();
  // A depth register the log's recorder cannot use: every append fails.
  ASSERT_EQ(rig.Build(MakeTree({.boundedDepth = false}), {kModule}), "");
  rig.Set<BooleanType>(kEnable, 1u);
  for (uint32_t n = 1; n <= 3; ++n) {
    rig.Set<UnsignedType>(kRecord, n);
    rig.Pass();
  }
  EXPECT_TRUE(rig.Module<QEPP_DreModule>(kModule)->AppendFailureReported());
  // Record complete counts the pulses handled, not the records stored, so it reaches 3 although no
  // append succeeded.
  EXPECT_EQ(rig.Value(kRecordComplete), 3.0);
  EXPECT_TRUE(rig.reports.empty());  // nothing reached the engine
}

}  // namespace
}  // namespace classes_test
