// The device of ten module classes behind the request path: a mapped device whose set-up makes
// the modules from the map's module handles, an engine running them, and a request thread that
// reads the meter and the modules' outputs and writes the external modules through Process
// meanwhile. Values, the data log and the event log are read back by requests at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../translators/mapped_fixture.h"
#include "platform/directory_service.h"
#include "ten_module_device.h"
#include "tools/directories.h"

namespace classes_test {
namespace {

class ScratchDirectories : public Platform::DirectoryService {
 public:
  explicit ScratchDirectories(std::u16string base) : mBase(std::move(base)) {}
  Platform::HRESULT GetBaseDirectory(std::u16string& d) override {
    d = mBase;
    return 0;
  }
  Platform::HRESULT GetStyleSheetDirectory(int32_t, std::u16string& d) override {
    d.clear();
    return 0;
  }

 private:
  std::u16string mBase;
};

class ModuleClassesRequestTest : public mappedtest::MappedFixture {
 protected:
  ModuleClassesRequestTest() { VelmoraDirectories::Forget(); }
  ~ModuleClassesRequestTest() override {
    XLVYR::LogBuffer::Instance().SaveAll();
    VelmoraDirectories::Forget();
  }

  static std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  // The process-wide log buffer finds its files below the scratch directory.
  logtest::TempDir dir;
  Platform::ScopedComponentOverride directories{
      Platform::kDirectoryServiceProgId,
      [this] { return std::make_shared<ScratchDirectories>(Utf16(dir.Path())); }};
};

request_test::StatementSpec WriteBoolean(uint32_t handle, uint32_t value) {
  return {handle, 22, [value](MemoryBlob* b) { return new (b) BooleanType(b, value); }};
}
request_test::StatementSpec Pulse(uint32_t handle) {
  return {handle, 22, [](MemoryBlob* b) { return new (b) UnsignedType(b, 0u); }};
}
request_test::StatementSpec ReadRange(uint32_t handle) {
  return {handle, 21, [](MemoryBlob* b) { return new (b) RangeType(b, 0u, 100000u); }};
}

size_t Occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

TEST_F(ModuleClassesRequestTest, ConcurrentRequestsOnTheTenModuleClasses) {
  // The meter's 16 values, each cached by the map so that the modules see them.
  mappedtest::Entries entries;
  for (uint32_t i = 0; i < 16; ++i) {
    entries.push_back(mappedtest::Entry(kMeter + i, ("4001" + std::to_string(10 + i)).c_str()));
    entries.back()->CacheSpec = "C";
    meter.Set(4, static_cast<uint16_t>(109 + i), static_cast<uint16_t>(200 + i));
  }
  const uint32_t id = mappedtest::NewDeviceId();
  mappedtest::Devices::Instance().Set(
      id, DeviceTree(), mappedtest::MakeMap(std::move(entries), [](TranslationMap& m) {
        m.CalcInfoHandles = kTenModules;
      }));
  // The first request sets the device up, modules included.
  ASSERT_EQ(Call(id, {mappedtest::Read(kMeter)}), std::vector<std::string>{"200.0"});
  IRefPtr<XLVYR::Cache> cache = XLVYR::GetDeviceInfo(id)->GetCache();
  ASSERT_TRUE(cache);
  IRefPtr<QEPP_ModuleList> list(dynamic_cast<QEPP_ModuleList*>(cache->ModuleList.Get()));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Execution().size(), 10u);

  FakeConfiguration config;
  XLVYR::EngineServices services;
  services.Configuration = &config;
  services.Clock = &clock;
  std::vector<std::string> reports;
  services.Report = [&](const std::string& line) { reports.push_back(line); };
  IRefPtr<CalculationEngine> engine(new CalculationEngine(
      std::make_unique<FakeTimer>(std::make_shared<FakeTimer::State>()), std::move(services)));
  engine->AddDevice(id, XLVYR::GetDeviceInfo(id)->GetMap(), cache,
                    XLVYR::GetDeviceInfo(id)->GetTree(), list);
  for (int32_t i = 0; i < CalculationEngine::kStartDelayPasses; ++i) engine->RunOnePass();

  std::atomic<int> passes{0};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> pulses{0};
  std::atomic<int> failures{0};
  std::thread requests([&] {
    uint32_t round = 0;
    while (!done.load()) {
      ++round;
      std::vector<request_test::StatementSpec> program;
      for (uint32_t i = 0; i < 16; ++i) program.push_back(mappedtest::Read(kMeter + i));
      program.push_back(mappedtest::Read(kMin + 1));
      program.push_back(WriteBoolean(kSwitch, 1u));
      program.push_back(mappedtest::WriteNumber(kNumber, round * 0.5));
      const bool pulse = static_cast<uint32_t>(passes.load() / 20) > pulses.load();
      if (pulse) program.push_back(Pulse(kTrigger));
      const std::vector<std::string> results = Call(id, program);
      if (results.size() != program.size() || results[17] != "true" || results[18] != "true" ||
          (pulse && results[19] != "true")) {
        ++failures;
        continue;
      }
      if (pulse) ++pulses;
    }
  });
  for (int p = 1; p <= kPasses; ++p) {
    clock.AdvanceMs(1000);
    engine->RunOnePass();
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
  clock.AdvanceMs(1000);
  engine->RunOnePass();  // the last pulse written reaches the modules
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(pulses.load(), 5u);
  EXPECT_TRUE(reports.empty());

  // Values, as clients read them.
  const std::vector<std::string> values =
      Call(id, {mappedtest::Read(kMin + 1), mappedtest::Read(kMax + 16), mappedtest::Read(kAvg + 1),
                mappedtest::Read(kTrigger), mappedtest::Read(kSwitch), mappedtest::Read(kNumber),
                mappedtest::Read(kTimerTrigger), mappedtest::Read(kRecordComplete),
                mappedtest::Read(702), mappedtest::Read(kDataLog, 40)});
  ASSERT_EQ(values.size(), 10u);
  EXPECT_EQ(std::stod(values[0]), 200.0);
  EXPECT_EQ(std::stod(values[1]), 215.0);
  EXPECT_EQ(std::stod(values[2]), 200.0);
  EXPECT_EQ(values[3], "5u");
  EXPECT_EQ(values[4], "true");
  const double triggers = std::stod(values[6]);
  EXPECT_GE(triggers, 19.0);
  EXPECT_LE(triggers, 21.0);
  const double recorded = std::stod(values[7]);
  EXPECT_GE(recorded, 18.0);
  EXPECT_EQ(std::stod(values[8]), id);
  EXPECT_EQ(std::stod(values[9]), recorded);  // the log's next record number

  // The data log and the event log, as clients read them.
  const std::vector<std::string> logs = Call(id, {ReadRange(kDataLog), ReadRange(kEventLogHandle)});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(Occurrences(logs[0], "215"), static_cast<size_t>(recorded)) << logs[0].substr(0, 1400);
  EXPECT_EQ(Occurrences(logs[1], "Wrote Control Action"), 5u) << logs[1].substr(0, 400);
  EXPECT_EQ(Occurrences(logs[1], "Reset"), 5u);
}

}  // namespace
}  // namespace classes_test
