// A device with every emulated module class, run by an engine for 100 passes while a request
// thread fills the meter's values, reads the outputs and writes the external modules, as the
// request path does under the cache lock. Values, data log and event log are read back at the
// end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "module_classes_fixture.h"
#include "xlvyr/emulation/external_modules.h"

namespace classes_test {
namespace {

constexpr uint32_t kMeter = 9001;  // meter value i: 9000 + i
constexpr uint32_t kMin = 100, kMax = 150, kAvg = 200, kTimer = 300, kFeedback = 400;
constexpr uint32_t kPulse = 500, kSwitchModule = 510, kNumberModule = 520;
constexpr uint32_t kRecorder = 600, kDiagnostics = 700, kEventModule = 800;
constexpr uint32_t kTrigger = 501, kSwitch = 511, kNumber = 521;
constexpr uint32_t kTimerTrigger = 303, kPulseOut = 401;
constexpr uint32_t kDataLog = 610, kRecordComplete = 613;
constexpr uint32_t kEventLogHandle = 5000;
constexpr int kPasses = 100;

std::vector<uint32_t> Range(uint32_t first, uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

IRefPtr<TranslationTree> DeviceTree() {
  Tree t;
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(kMeter + i - 1, kNumericVariable, 0, "Meter " + std::to_string(i));
  }
  const auto module = [&](uint32_t handle, uint32_t classId, std::vector<uint32_t> inputs,
                          std::vector<std::vector<uint32_t>> rows, std::vector<std::string> names,
                          std::vector<uint32_t> setups, std::vector<uint32_t> outputs) {
    Tree::ModuleDef m;
    m.handle = handle;
    m.classId = classId;
    m.inputs = std::move(inputs);
    m.inputClasses = std::move(rows);
    m.inputNames = std::move(names);
    m.setups = std::move(setups);
    m.outputs = std::move(outputs);
    t.Module(m);
  };
  // External modules: the switch enables everything, the pulse resets the minimum module.
  t.Reg(kTrigger, 26, kPulse, "EP Trigger")
      .Reg(kTrigger + 1, kNumeric, kPulse, "EP EvPriority", "6");
  module(kPulse, 544, {}, {}, {}, {kTrigger + 1}, {kTrigger});
  t.Reg(kSwitch, kBoolean, kSwitchModule, "EB Switch", "true");
  module(kSwitchModule, 545, {}, {}, {}, {}, {kSwitch});
  t.Reg(kNumber, kNumeric, kNumberModule, "EN Number", "1.5");
  module(kNumberModule, 546, {}, {}, {}, {}, {kNumber});

  // Minimum and maximum over the meter.
  for (const auto& [handle, classId, word] :
       {std::tuple{kMin, 511u, "Minimum"}, std::tuple{kMax, 512u, "Maximum"}}) {
    for (uint32_t i = 1; i <= 16; ++i) {
      t.Reg(handle + i, kNumericVariable, handle,
            std::string("X ") + word + " " + std::to_string(i));
      t.Reg(handle + 16 + i, 26, handle, "X Trigger " + std::to_string(i));
    }
    std::vector<uint32_t> inputs = Range(kMeter, 16);
    inputs.push_back(kSwitch);
    inputs.push_back(handle == kMin ? kTrigger : 0);
    module(handle, classId, inputs, {{16, 16, 1, 25}, {1, 1, 1, 21}, {1, 1, 1, 26}},
           {"Source", "Enable", "Reset"}, {}, Range(handle + 1, 32));
  }
  // The average of the minima.
  t.Reg(kAvg + 99, kNumeric, kAvg, "AV Calc Mode", "Average Mode");
  for (uint32_t i = 1; i <= 16; ++i) {
    t.Reg(kAvg + i, kNumericVariable, kAvg, "AV Value " + std::to_string(i));
  }
  std::vector<uint32_t> avgInputs = Range(kMin + 1, 16);
  avgInputs.insert(avgInputs.end(), {kSwitch, 0, 0});
  module(kAvg, 592, avgInputs, {{16, 16, 1, 25, 24}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}},
         {"Source", "Enable", "Reset", "Operate Now"}, {kAvg + 99}, Range(kAvg + 1, 16));
  // A timer every 5 s, passed on by the feedback module, records the meter.
  t.Reg(301, kNumeric, kTimer, "PT Period", "5")
      .Reg(302, kNumeric, kTimer, "PT Sync Mode", "No Trig on Sync");
  t.Reg(kTimerTrigger, 26, kTimer, "PT Trigger");
  module(kTimer, 518, {kSwitch, 0}, {{1, 1, 1, 21}, {1, 1, 1, 26}}, {"Enable", "Sync"}, {301, 302},
         {kTimerTrigger});
  t.Reg(kPulseOut, 26, kFeedback, "FB Pulse Out");
  module(kFeedback, 567, {kTimerTrigger, kSwitch}, {{1, 1, 1, 26}, {1, 1, 1, 21}},
         {"Source", "Enable"}, {}, {kPulseOut});
  t.Bounded(601, kRecorder, "DR Depth", "100");
  t.Reg(kDataLog, kLog, kRecorder, "DR Data Log").Reg(611, kBoolean, kRecorder, "DR Log State");
  t.Reg(612, kNumeric, kRecorder, "DR Records Left")
      .Reg(kRecordComplete, 26, kRecorder, "DR Record Complete");
  std::vector<uint32_t> drInputs = Range(kMeter, 16);
  drInputs.insert(drInputs.end(), {kSwitch, kPulseOut, 0, 0});
  module(kRecorder, 537, drInputs,
         {{16, 16, 1, 25, 24, 21}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}, {1, 1, 1, 26}},
         {"Source", "Enable", "Record", "Rearm", "Reset"}, {601},
         {kDataLog, 611, 612, kRecordComplete});
  t.Reg(701, kNumeric, kDiagnostics, "DIA NumCalcSecDevice")
      .Reg(702, kNumeric, kDiagnostics, "DIA DeviceID");
  module(kDiagnostics, 525, {}, {}, {}, {}, {701, 702});
  // The device's event log, events above priority 4.
  t.Bounded(801, kEventModule, "EL Depth", "500");
  t.Reg(kEventLogHandle, kEventLog, kEventModule, "Event Log");
  t.Reg(802, kNumeric, 0, "Event Cutoff", "4");
  module(kEventModule, 540, {}, {}, {}, {801}, {kEventLogHandle});
  return t.Build();
}

struct LoggedEvent {
  std::string cause;
  std::string effect;
};

std::vector<LoggedEvent> ReadEvents(Rig& rig, XLVYR::LogBuffer& logs) {
  RegisteredMemoryBlob arena(1 << 20);
  DUQType* answer = logs.GetLogs(rig.cache->TranslatorName, static_cast<int32_t>(kDevice),
                                 kEventLogHandle, rig.tree, DUQNew<RangeType>(&arena, 0u, 100000u));
  std::vector<LoggedEvent> events;
  if (answer == nullptr || !answer->isKind(DUQKind::LogArrayType)) return events;
  for (DUQType* r : *static_cast<const DUQStrucArrayBase*>(answer)->container()) {
    const DUQTypeContainer* values = static_cast<const LogRecordType*>(r)->valuesField();
    if (values == nullptr || values->count() == 0 || !values->at(0)->isKind(DUQKind::EventType))
      continue;
    const auto* e = static_cast<const EventType*>(values->at(0));
    events.push_back({static_cast<const CharArrayBase*>(e->firstValue())->text(),
                      static_cast<const CharArrayBase*>(e->secondValue())->text()});
  }
  return events;
}

TEST(ModuleClassesConcurrent, AllTenClassesRunWhileRequestsReadAndWrite) {
  logtest::TempDir dir;
  XLVYR::LogBuffer logs(logtest::Z(dir.Path()));
  LogBufferSink sink(logs);
  Rig rig(&sink);
  rig.factory.Register(537, [&] { return new QEPP_DreModule(&logs); });
  ASSERT_EQ(rig.Build(DeviceTree(), {kMin, kMax, kAvg, kTimer, kFeedback, kPulse, kSwitchModule,
                                     kNumberModule, kRecorder, kDiagnostics}),
            "");
  ASSERT_EQ(rig.list->Count(), 10u);
  for (uint32_t i = 0; i < 16; ++i) rig.Set<Float64Type>(kMeter + i, 100.0 + i);

  std::atomic<int> passes{0};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> pulses{0};
  std::thread requests([&] {
    uint32_t round = 0;
    while (!done.load()) {
      ++round;
      // Meter values in [100 + i, 109 + i] once the first passes have seen 100 + i.
      if (passes.load() > 5) {
        for (uint32_t i = 0; i < 16; ++i) rig.Set<Float64Type>(kMeter + i, 100.0 + i + round % 10);
      }
      rig.Read(kMin + 1);
      rig.Read(kAvg + 1);
      rig.Read(kRecordComplete);
      RegisteredMemoryBlob arena(1024);
      if (static_cast<uint32_t>(passes.load() / 20) > pulses.load()) {  // one every 20 passes
        if (rig.Invoke(kPulse, kTrigger, 22, DUQNew<UnsignedType>(&arena, 0u)) == "true") ++pulses;
      }
      EXPECT_EQ(rig.Invoke(kSwitchModule, kSwitch, 22, DUQNew<BooleanType>(&arena, 1u)), "true");
      EXPECT_EQ(rig.Invoke(kNumberModule, kNumber, 22, DUQNew<Float64Type>(&arena, round * 0.5)),
                "true");
      std::this_thread::yield();
    }
  });
  for (int p = 1; p <= kPasses; ++p) {
    rig.Pass();
    ++passes;
    if (p % 20 != 0) continue;
    // The request thread writes a pulse now; the engine waits for it, a bounded while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pulses.load() < static_cast<uint32_t>(p / 20) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  done = true;
  requests.join();
  rig.Pass();  // one more, with nothing written meanwhile

  EXPECT_TRUE(rig.reports.empty());
  for (uint32_t i = 1; i <= 16; ++i) {
    const double min = rig.Value(kMin + i), max = rig.Value(kMax + i);
    EXPECT_GE(min, 99.0 + i) << i;
    EXPECT_LE(min, 109.0 + i) << i;
    EXPECT_EQ(max <= 109.0 + i && max >= min, true) << i;
    EXPECT_GE(rig.Value(kAvg + i), 99.0 + i) << i;
  }
  // A trigger every 5 s of the 101 passes, and each passed on a pass later.
  const double triggers = rig.Value(kTimerTrigger);
  EXPECT_GE(triggers, 19.0);
  EXPECT_LE(triggers, 21.0);
  EXPECT_GE(rig.Value(kPulseOut), triggers - 1);
  EXPECT_EQ(pulses.load(), 5u);
  EXPECT_EQ(rig.Value(kTrigger), pulses.load());
  EXPECT_EQ(rig.Value(702), kDevice);
  EXPECT_EQ(rig.Value(701), kPasses);  // written after the modules ran: the passes before

  // The data log: one record per pulse passed on, 16 values each.
  RegisteredMemoryBlob arena(1 << 20);
  DUQType* answer = logs.GetLogs(rig.cache->TranslatorName, static_cast<int32_t>(kDevice), kDataLog,
                                 rig.tree, DUQNew<RangeType>(&arena, 0u, 100000u));
  ASSERT_TRUE(answer != nullptr && answer->isKind(DUQKind::LogArrayType));
  const auto* log = static_cast<const DUQStrucArrayBase*>(answer);
  EXPECT_EQ(static_cast<double>(log->count()), rig.Value(kRecordComplete));
  EXPECT_GE(log->count(), 18);
  for (DUQType* r : *log->container()) {
    EXPECT_EQ(static_cast<const LogRecordType*>(r)->valuesField()->count(), 16);
  }
  // The events: every pulse written and the minimum module's resets it caused.
  uint32_t written = 0, resets = 0;
  for (const LoggedEvent& e : ReadEvents(rig, logs)) {
    written += e.cause == "Wrote Control Action" && e.effect == "Pulsed";
    resets += e.cause == "Pulsed" && e.effect == "Reset";
  }
  EXPECT_EQ(written, pulses.load());
  EXPECT_EQ(resets, pulses.load());
  EXPECT_EQ(rig.Value(kSwitch), 1.0);
}

}  // namespace
}  // namespace classes_test
