// A device with every emulated module class, run by an engine for 100 passes while a request
// thread fills the meter's values, reads the outputs and writes the external modules, as the
// request path does under the cache lock. Values, data log and event log are read back at the
// end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "module_classes_fixture.h"
#include "ten_module_device.h"
#include "xlvyr/emulation/external_modules.h"

namespace classes_test {
namespace {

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
  ASSERT_EQ(rig.Build(DeviceTree(), kTenModules), "");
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
        if (rig.Invoke(kPulseModule, kTrigger, 22, DUQNew<UnsignedType>(&arena, 0u)) == "true")
          ++pulses;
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
