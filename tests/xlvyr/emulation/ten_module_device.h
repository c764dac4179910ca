// A device with every emulated module class: the external switch enables the others, the external
// pulse resets the minimum module, the averaging module averages the minima, and a timer every
// 5 s, passed on by the feedback module, makes the data recorder record the meter's 16 values.
// Events above priority 4 go to the device's event log.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "module_classes_fixture.h"

namespace classes_test {

constexpr uint32_t kMeter = 9001;  // meter value i: 9000 + i
constexpr uint32_t kMin = 100, kMax = 150, kAvg = 200, kTimer = 300, kFeedback = 400;
constexpr uint32_t kPulseModule = 500, kSwitchModule = 510, kNumberModule = 520;
constexpr uint32_t kRecorder = 600, kDiagnostics = 700, kEventModule = 800;
constexpr uint32_t kTrigger = 501, kSwitch = 511, kNumber = 521;
constexpr uint32_t kTimerTrigger = 303, kPulseOut = 401;
constexpr uint32_t kDataLog = 610, kRecordComplete = 613;
constexpr uint32_t kEventLogHandle = 5000;
constexpr int kPasses = 100;

inline std::vector<uint32_t> Range(uint32_t first, uint32_t n) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < n; ++i) v.push_back(first + i);
  return v;
}

inline IRefPtr<TranslationTree> DeviceTree() {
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
  t.Reg(kTrigger, 26, kPulseModule, "EP Trigger")
      .Reg(kTrigger + 1, kNumeric, kPulseModule, "EP EvPriority", "6");
  module(kPulseModule, 544, {}, {}, {}, {kTrigger + 1}, {kTrigger});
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

inline const std::vector<uint32_t> kTenModules = {
    kMin,         kMax,          kAvg,          kTimer,    kFeedback,
    kPulseModule, kSwitchModule, kNumberModule, kRecorder, kDiagnostics};

}  // namespace classes_test
