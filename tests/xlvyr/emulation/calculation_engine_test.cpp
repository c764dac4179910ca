#include "xlvyr/emulation/calculation_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "emulation_fixture.h"
#include "platform/host_settings.h"
#include "platform/kernel_objects.h"
#include "tools/zrxmsg.h"
#include "xlvyr/emulation/device_modules.h"
#include "xlvyr/emulation/engine_table.h"

namespace emulation_test {
namespace {

using XLVYR::EngineTable;

// Waits up to the bound for the condition; answers whether it came true.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One device: meter register 900 feeding module 50 (class 512) with output 501.
// The cache holds the module list, as in the translator: a test that holds the list beside
// the cache could make the modules outlive it.
struct Device {
  IRefPtr<TranslationTree> tree;
  IRefPtr<XLVYR::Cache> cache;
  TestModule* module = nullptr;
  IRefPtr<QEPP_ModuleList> list() const {
    return IRefPtr<QEPP_ModuleList>(static_cast<QEPP_ModuleList*>(cache->ModuleList.Get()));
  }
};

Device MakeDevice(uint32_t id, TestFactory& test) {
  TreeBuilder b;
  b.Register(900, kNumericVariableRegister, 0, "Meter value");
  b.SimpleModule(50, kMaximumClass, {900}, {501});
  Device d;
  d.tree = b.Build();
  d.cache = MakeCache(d.tree, id);
  const IRefPtr<QEPP_ModuleList> list =
      XLVYR::CreateDeviceModules({50}, d.cache, d.tree, test.factory);
  EXPECT_TRUE(list);
  if (list) d.module = static_cast<TestModule*>(list->Find(50));
  return d;
}

struct EngineFixture {
  FakeConfiguration config;
  ManualTimeSource clock{5000, 1700000000.25};
  std::shared_ptr<FakeTimer::State> timer = std::make_shared<FakeTimer::State>();
  std::vector<std::string> reports;
  TestFactory test;
  IRefPtr<CalculationEngine> engine;

  EngineFixture() {
    XLVYR::EngineServices services;
    services.Configuration = &config;
    services.Clock = &clock;
    services.Report = [this](const std::string& line) { reports.push_back(line); };
    engine = new CalculationEngine(std::make_unique<FakeTimer>(timer), std::move(services));
  }
  Device Add(uint32_t id) {
    Device d = MakeDevice(id, test);
    engine->AddDevice(id, {}, d.cache, d.tree, d.list());
    return d;
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) engine->RunOnePass();
  }
  XLVYR::CacheStatistics Stats(const Device& d) {
    std::lock_guard<CountingRecursiveLock> guard(d.cache->Lock);
    return d.cache->Statistics;
  }
};

// Engines on fake timers that read the test's configuration.
decltype(EngineTable::Options::MakeEngine) FakeTimerEngines(FakeConfiguration& config) {
  return [&config](const std::atomic<uint32_t>* count) {
    XLVYR::EngineServices services;
    services.Configuration = &config;
    return IRefPtr<CalculationEngine>(new CalculationEngine(
        std::make_unique<FakeTimer>(std::make_shared<FakeTimer::State>()), services, count));
  };
}

TEST(CalculationEngine, EngineCountFromTheSettingOrTheProcessors) {
  const struct {
    int32_t setting;
    uint32_t processors;
    uint32_t engines;
  } cases[] = {
      {4, 8, 4}, {1, 8, 1}, {32, 2, 32}, {0, 8, 8}, {33, 8, 8}, {-3, 6, 6}, {0, 40, 32}, {0, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XLVYR::ChooseEngineCount(c.setting, c.processors), c.engines)
        << c.setting << " " << c.processors;
  }

  // The table makes them once; an unreadable setting leaves the processors to decide.
  FakeConfiguration config;
  auto makeTable = [&](std::function<int32_t()> setting, uint32_t processors) {
    EngineTable::Options options;
    options.ReadSetting = std::move(setting);
    options.Processors = [processors] { return processors; };
    options.MakeEngine = FakeTimerEngines(config);
    return std::make_unique<EngineTable>(std::move(options));
  };
  auto four = makeTable([] { return 4; }, 2);
  four->CreateEngines();
  four->CreateEngines();
  EXPECT_EQ(four->EngineCount(), 4u);
  EXPECT_EQ(four->Engines().size(), 4u);
  auto failing = makeTable([]() -> int32_t { throw ZRXmsg("no setting"); }, 3);
  failing->CreateEngines();
  EXPECT_EQ(failing->EngineCount(), 3u);
}

TEST(CalculationEngine, HostSettingNamesTheEngineCount) {
  Platform::HostSettings settings =
      Platform::HostSettings::FromText("[Configuration]\nNumTorvaneCalculationThreads = 6\n");
  Platform::ReplaceHostSettings(settings);
  EXPECT_EQ(XLVYR::ReadEngineCountSetting(), 6);
  Platform::ReplaceHostSettings(Platform::HostSettings::FromText("[Configuration]\n"));
  EXPECT_EQ(XLVYR::ReadEngineCountSetting(), 0);
  Platform::ReplaceHostSettings(
      Platform::HostSettings::FromText("[Configuration]\nNumTorvaneCalculationThreads = many\n"));
  EXPECT_EQ(XLVYR::ReadEngineCountSetting(), 0);
  Platform::ReloadHostSettings();
}

TEST(CalculationEngine, DevicesGoToTheEngineThatHasThemElseToTheFewest) {
  FakeConfiguration config;
  TestFactory test;
  EngineTable::Options options;
  options.ReadSetting = [] { return 2; };
  options.MakeEngine = FakeTimerEngines(config);
  EngineTable table(std::move(options));
  table.CreateEngines();
  const std::vector<CalculationEngine*> engines = table.Engines();
  ASSERT_EQ(engines.size(), 2u);
  CalculationEngine& first = *engines[0];
  CalculationEngine& second = *engines[1];
  std::vector<Device> devices;
  auto add = [&](CalculationEngine& e, uint32_t id) {
    devices.push_back(MakeDevice(id, test));
    const Device& d = devices.back();
    e.AddDevice(id, {}, d.cache, d.tree, d.list());
  };
  add(first, 1);
  add(first, 2);
  first.RunOnePass();  // 1 and 2 active
  for (uint32_t id : {3u, 4u, 5u}) add(first, id);
  for (uint32_t id : {11u, 12u, 13u, 14u, 15u}) add(second, id);
  EXPECT_EQ(first.PendingCount(), 3u);
  EXPECT_EQ(first.ActiveCount(), 2u);

  EXPECT_EQ(table.ChooseEngine(99), &first);  // 5 against 5: not strictly fewer
  second.RunOnePass();
  // Still 5: pending moved to active. One more on the first makes it 6 against 5.
  add(first, 6);
  EXPECT_EQ(table.ChooseEngine(99), &second);
  // A device an engine has, pending or active, stays with it whatever the counts.
  EXPECT_EQ(table.ChooseEngine(6), &first);
  EXPECT_EQ(table.ChooseEngine(1), &first);
  Device again = MakeDevice(12, test);
  EXPECT_TRUE(table.RegisterDevice(12, {}, again.cache, again.tree, again.list()));
  EXPECT_EQ(second.PendingCount(), 1u);
  EXPECT_FALSE(first.HasDevice(12));
  Device fresh = MakeDevice(99, test);
  EXPECT_TRUE(table.RegisterDevice(99, {}, fresh.cache, fresh.tree, fresh.list()));
  EXPECT_TRUE(first.HasDevice(99) != second.HasDevice(99));
}

TEST(CalculationEngine, ModulesFirstRunOnThe41stPassAndAgainAfterANewHandOver) {
  EngineFixture f;
  Device d = f.Add(7);
  f.Passes(40);
  EXPECT_EQ(d.module->updates.load(), 0u);
  f.Passes(1);
  EXPECT_EQ(d.module->updates.load(), 1u);
  {
    std::lock_guard<CountingRecursiveLock> guard(d.cache->Lock);
    EXPECT_EQ(static_cast<Float64Type*>(d.cache->Find(501)->Value)->value(), 1.0);
  }

  // A new set-up at pass 30 of a fresh device's delay starts the 40 passes again, and the old
  // cache, list and module are freed once nobody holds them.
  Device e = f.Add(8);
  f.Passes(30);
  EXPECT_EQ(d.module->updates.load(), 31u);
  const uint32_t destroyedBefore = static_cast<uint32_t>(f.test.destroyed.load());
  e = f.Add(8);
  f.Passes(40);
  EXPECT_EQ(f.test.destroyed.load(), static_cast<int>(destroyedBefore) + 1);
  EXPECT_EQ(e.module->updates.load(), 0u);
  f.Passes(1);
  EXPECT_EQ(e.module->updates.load(), 1u);
  EXPECT_EQ(f.engine->ActiveCount(), 2u);

  // Two set-ups before a pass keep one pending entry with the latest references; the first
  // set-up's modules die with its cache, before it is freed.
  const int destroyedNow = f.test.destroyed.load();
  f.Add(9);
  f.Add(9);
  EXPECT_EQ(f.test.destroyed.load(), destroyedNow + 1);
  EXPECT_EQ(f.engine->PendingCount(), 1u);
}

TEST(CalculationEngine, DisabledDevicesAndSitesAreSkippedWithoutCountingDown) {
  EngineFixture f;
  Device d = f.Add(7);
  f.config.Disable(7, true);
  f.Passes(10);
  f.config.Disable(7, false);
  f.config.DisableSite(1007, true);
  f.Passes(10);
  f.config.DisableSite(1007, false);
  f.Passes(40);
  EXPECT_EQ(d.module->updates.load(), 0u);
  f.Passes(1);
  EXPECT_EQ(d.module->updates.load(), 1u);

  f.config.Disable(7, true);
  const XLVYR::CacheStatistics before = f.Stats(d);
  f.Passes(3);
  EXPECT_EQ(d.module->updates.load(), 1u);
  EXPECT_EQ(f.Stats(d).NumCalcSecDevice, before.NumCalcSecDevice);
  EXPECT_EQ(f.Stats(d).LastCalcTimeStampThread, before.LastCalcTimeStampThread);
}

TEST(CalculationEngine, TheLockBudgetTriesThreeTimesThenWaitsThread) {
  EngineFixture f;
  Device busy = f.Add(7);
  Device free = f.Add(8);
  f.Passes(40);
  std::unique_lock<CountingRecursiveLock> held(busy.cache->Lock);  // a request holds it
  const uint32_t failsBefore = busy.cache->Lock.TryFailCount();
  std::thread pass([&] { f.engine->RunOnePass(); });
  ASSERT_TRUE(WaitFor([&] { return busy.cache->Lock.TryFailCount() >= failsBefore + 3; },
                      std::chrono::seconds(5)));
  // The uncontended device ran in the first sweep, while the busy one waits.
  EXPECT_TRUE(WaitFor([&] { return free.module->updates.load() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(busy.module->updates.load(), 0u);
  held.unlock();
  pass.join();

  EXPECT_EQ(busy.module->updates.load(), 1u);
  const XLVYR::CacheStatistics s = f.Stats(busy);
  EXPECT_EQ(s.NumTryEnterFailsDevice, 3u);
  EXPECT_EQ(s.NumCritEntersDevice, 1u);
  EXPECT_EQ(s.NumCalcSecDevice, 1u);
  EXPECT_EQ(s.NumTryEnterFailsThread, 3u);
  EXPECT_EQ(s.NumCritEntersThread, 1u);
  const XLVYR::CacheStatistics t = f.Stats(free);
  EXPECT_EQ(t.NumTryEnterFailsDevice, 0u);
  EXPECT_EQ(t.NumCritEntersDevice, 0u);
  EXPECT_EQ(f.engine->Statistics().TryFails, 3u);
  EXPECT_EQ(f.engine->Statistics().CritEnters, 1u);
}

TEST(CalculationEngine, AnOverrunIsCountedOnceAndWallClockStepsAreNoOverrun) {
  EngineFixture f;
  Device d = f.Add(7);
  f.Passes(40);
  f.test.hook = [&](TestModule&) { f.clock.AdvanceMs(1500); };
  f.Passes(1);
  f.test.hook = [&](TestModule&) { f.clock.SetUnixSeconds(f.clock.UnixSeconds() - 3600.0); };
  f.Passes(1);
  f.test.hook = nullptr;
  f.Passes(1);
  const auto& s = f.engine->Statistics();
  EXPECT_EQ(s.SecOverflows, 1u);
  EXPECT_DOUBLE_EQ(s.SecOverflowSum, 1.5);
  EXPECT_DOUBLE_EQ(s.PeriodSum, 1.5);
  EXPECT_EQ(f.Stats(d).NumSecOverflowThread, 1u);
  EXPECT_DOUBLE_EQ(f.Stats(d).LastCalcPeriodDevice, 0.0);
}

TEST(CalculationEngine, ASignalledTimerOwesAPass) {
  EngineFixture f;
  f.Add(7);
  ASSERT_TRUE(f.engine->RunTurn());
  EXPECT_EQ(f.timer->waits.load(), 1u);
  EXPECT_FALSE(f.engine->PassOwed());
  f.timer->signalled = true;  // the pass overran a tick
  ASSERT_TRUE(f.engine->RunTurn());
  EXPECT_TRUE(f.engine->PassOwed());
  EXPECT_EQ(f.engine->Statistics().WaitOverflows, 1u);
  ASSERT_TRUE(f.engine->RunTurn());  // runs at once
  EXPECT_EQ(f.timer->waits.load(), 2u);
  EXPECT_FALSE(f.engine->PassOwed());
  ASSERT_TRUE(f.engine->RunTurn());
  EXPECT_EQ(f.timer->waits.load(), 3u);
  EXPECT_EQ(f.engine->Statistics().Passes, 4u);
  f.timer->stopped = true;  // a failed wait ends the loop
  EXPECT_FALSE(f.engine->RunTurn());
}

TEST(CalculationEngine, ConfigurationRefreshedForcedAtStartThenEvery32ndTurn) {
  EngineFixture f;
  f.Passes(1);
  EXPECT_EQ(f.config.Refreshes(), std::vector<bool>{true});
  f.Passes(30);
  EXPECT_EQ(f.config.Refreshes(), std::vector<bool>{true});
  f.Passes(1);
  EXPECT_EQ(f.config.Refreshes(), (std::vector<bool>{true, false}));
  f.Passes(31);
  EXPECT_EQ(f.config.Refreshes().size(), 2u);
  f.Passes(1);
  EXPECT_EQ(f.config.Refreshes(), (std::vector<bool>{true, false, false}));

  // A failing refresh is reported once and the passes go on.
  f.config.throwOnRefresh = true;
  Device d = f.Add(7);
  f.Passes(100);
  EXPECT_EQ(f.reports.size(), 1u);
  EXPECT_NE(f.reports[0].find("configuration unavailable"), std::string::npos);
  EXPECT_EQ(d.module->updates.load(), 60u);
}

TEST(CalculationEngine, ThreadStatisticsReachTheCacheOnePassLate) {
  EngineFixture f;
  Device d = f.Add(7);
  f.Passes(40);
  f.clock.SetThreadCpuSeconds(2.0);
  f.Passes(1);
  XLVYR::CacheStatistics s = f.Stats(d);
  EXPECT_EQ(s.NumCalcSecThread, 40u);  // the passes before this one
  EXPECT_EQ(s.LastCPUTimeThread, 0.0);
  EXPECT_EQ(s.NumCalcSecDevice, 1u);
  EXPECT_EQ(s.LastCalcTimeStampThread, 1700000000.25);
  EXPECT_EQ(s.DeviceID, 7u);
  EXPECT_EQ(s.CalcThreadID, f.engine->ThreadId());
  EXPECT_EQ(s.NumCalcThreads, 1u);
  EXPECT_EQ(s.NumDevicesThisThread, 1u);
  EXPECT_EQ(d.module->GetPassTime(), 1700000000.0);

  f.clock.AdvanceMs(1000);
  f.clock.SetThreadCpuSeconds(2.5);
  f.Passes(1);
  s = f.Stats(d);
  EXPECT_EQ(s.NumCalcSecThread, 41u);
  EXPECT_EQ(s.LastCPUTimeThread, 2.0);
  EXPECT_EQ(s.CPUTimeSumThread, 2.0);
  EXPECT_EQ(s.NumCalcSecDevice, 2u);
  EXPECT_EQ(s.LastCalcTimeStampThread, 1700000001.25);
  EXPECT_EQ(s.LastCalcPeriodThread, 0.0);  // never written
  EXPECT_EQ(f.engine->Statistics().LastCpu, 0.5);
}

TEST(CalculationEngine, AThrowingModuleLeavesTheEngineRunningAndTheNextDeviceRun) {
  EngineFixture f;
  Device bad = f.Add(7);
  Device good = f.Add(8);
  f.Passes(40);
  f.test.hook = [](TestModule& m) {
    if (m.Cache()->DeviceId == 7) {
      if (m.updates.load() >= 3) throw std::runtime_error("log full");
      throw ZRXmsg("Unknown log register: KT2610_LE.7.0x00000190");
    }
  };
  f.Passes(4);
  EXPECT_EQ(bad.module->updates.load(), 4u);
  EXPECT_EQ(good.module->updates.load(), 4u);
  // One report per device and kind of error.
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_NE(f.reports[0].find("device 7"), std::string::npos);
  EXPECT_NE(f.reports[0].find("Unknown log register"), std::string::npos);
  EXPECT_NE(f.reports[1].find("log full"), std::string::npos);
  // The lock was released: another thread takes it at once.
  bool taken = false;
  std::thread([&] {
    taken = bad.cache->Lock.TryEnter();
    if (taken) bad.cache->Lock.Leave();
  }).join();
  EXPECT_TRUE(taken);
}

TEST(CalculationEngine, AnUnsequencedOrMissingDeviceIsSkipped) {
  EngineFixture f;
  Device d = MakeDevice(7, f.test);
  IRefPtr<QEPP_ModuleList> unsequenced(new QEPP_ModuleList());
  f.engine->AddDevice(7, {}, d.cache, d.tree, unsequenced);
  f.Passes(45);
  EXPECT_EQ(f.Stats(d).NumCalcSecDevice, 0u);
  EXPECT_EQ(f.engine->ActiveCount(), 1u);
}

TEST(CalculationEngine, MembershipIsAnsweredWhileAPassRunsThread) {
  EngineFixture f;
  Device d = f.Add(7);
  f.Passes(40);
  struct Result {
    std::atomic<bool> has7{false};
    std::atomic<bool> has9{false};
  };
  auto result = std::make_shared<Result>();
  std::future_status status = std::future_status::deferred;
  const IRefPtr<CalculationEngine> engine = f.engine;
  const Device other = MakeDevice(9, f.test);
  f.test.hook = [&status, engine, other, result](TestModule&) {
    // A request setting up a device while the engine holds its active lock for the pass; the
    // thread owns what it touches, so that a request that blocks cannot outlive them.
    std::promise<void> done;
    std::future<void> ready = done.get_future();
    std::thread([engine = IRefPtr<CalculationEngine>(engine), other = Device(other), result,
                 done = std::move(done)]() mutable {
      result->has7 = engine->HasDevice(7);
      engine->AddDevice(9, {}, other.cache, other.tree, other.list());
      result->has9 = engine->HasDevice(9);
      // Let go of the engine before the test may end: a last reference dropped here would
      // destroy its modules after the fixture they count into has gone.
      engine = nullptr;
      other = Device{};
      done.set_value();
    }).detach();
    status = ready.wait_for(std::chrono::seconds(5));
  };
  f.Passes(1);
  f.test.hook = nullptr;
  EXPECT_EQ(status, std::future_status::ready);
  EXPECT_TRUE(result->has7);
  EXPECT_TRUE(result->has9);
  EXPECT_EQ(f.engine->PendingCount(), 1u);
}

// A module whose death asks, from another thread, whether the engine has a device: what a
// request setting up a device asks, and it must not wait while a replaced device's modules die
// (the data recorder saves its log in its destructor).
class MembershipAskingModule : public TestModule {
 public:
  struct Probe {
    std::function<void()> ask;  // from another thread, while the module dies
    std::atomic<bool> armed{false};
    std::atomic<int> answered{0};
    std::atomic<int> blocked{0};
    std::vector<std::thread> askers;
  };
  explicit MembershipAskingModule(Probe& probe) : mProbe(probe) {}
  ~MembershipAskingModule() override {
    if (!mProbe.armed.exchange(false)) return;
    auto asked = std::make_shared<std::promise<void>>();
    std::future<void> answer = asked->get_future();
    mProbe.askers.emplace_back([ask = mProbe.ask, asked] {
      ask();
      asked->set_value();
    });
    if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
      ++mProbe.answered;
    } else {
      ++mProbe.blocked;
    }
  }

 private:
  Probe& mProbe;
};

TEST(CalculationEngine, ReplacedModulesDieOutsideTheMembershipLockThread) {
  EngineFixture f;
  MembershipAskingModule::Probe probe;
  probe.ask = [engine = f.engine.Get()] { engine->HasDevice(7); };
  f.test.factory.Register(kMaximumClass, [&probe] { return new MembershipAskingModule(probe); });
  f.Add(7);
  f.Passes(1);
  // A new set-up of the device: the next pass takes it over and drops the old cache, list and
  // modules, which only the engine still holds.
  f.Add(7);
  probe.armed = true;
  f.Passes(1);
  for (std::thread& t : probe.askers) t.join();
  EXPECT_FALSE(probe.armed);
  EXPECT_EQ(probe.answered, 1);
  EXPECT_EQ(probe.blocked, 0);
}

// A second set-up of a device before the engine merges it frees the first set-up's modules: the
// table's lock is let go by then, so other devices' hand-overs do not wait for them.
TEST(CalculationEngine, ModulesReplacedBeforeAMergeDieOutsideTheTableLockThread) {
  FakeConfiguration config;
  TestFactory test;
  MembershipAskingModule::Probe probe;
  test.factory.Register(kMaximumClass, [&probe] { return new MembershipAskingModule(probe); });
  EngineTable::Options options;
  options.ReadSetting = [] { return 1; };
  options.MakeEngine = FakeTimerEngines(config);
  EngineTable table(std::move(options));
  const Device other = MakeDevice(8, test);
  probe.ask = [&] { table.RegisterDevice(8, {}, other.cache, other.tree, other.list()); };
  {
    const Device first = MakeDevice(7, test);
    ASSERT_TRUE(table.RegisterDevice(7, {}, first.cache, first.tree, first.list()));
  }
  // The pending entry alone holds the first set-up now; the second replaces it.
  const Device second = MakeDevice(7, test);
  probe.armed = true;
  ASSERT_TRUE(table.RegisterDevice(7, {}, second.cache, second.tree, second.list()));
  for (std::thread& t : probe.askers) t.join();
  EXPECT_FALSE(probe.armed);
  EXPECT_EQ(probe.answered, 1);
  EXPECT_EQ(probe.blocked, 0);
  EXPECT_TRUE(table.Engines()[0]->HasDevice(8));
}

TEST(CalculationEngine, TheSystemTimerIsDueAtOnceAndPollsWithoutBlocking) {
  auto timer = XLVYR::MakeSystemPassTimer(1000);
  const uint64_t start = SystemTimeSource().MonotonicMs();
  ASSERT_TRUE(timer->Wait());
  EXPECT_FALSE(timer->Poll());
  EXPECT_LT(SystemTimeSource().MonotonicMs() - start, 500u);
}

TEST(CalculationEngine, ARealTimerRunsPassesASecondApartThread) {
  FakeConfiguration config;
  std::mutex lock;
  std::vector<uint64_t> lookUps;
  config.onDeviceLookUp = [&] {
    std::lock_guard<std::mutex> guard(lock);
    lookUps.push_back(SystemTimeSource().MonotonicMs());
  };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  XLVYR::EngineServices services;
  services.Configuration = &config;
  IRefPtr<CalculationEngine> engine(new CalculationEngine(
      std::make_unique<StoppableTimer>(XLVYR::MakeSystemPassTimer(), stop), services));
  TestFactory test;
  Device d = MakeDevice(7, test);
  engine->AddDevice(7, {}, d.cache, d.tree, d.list());
  const uint64_t start = SystemTimeSource().MonotonicMs();
  engine->Start();
  const bool three = WaitFor(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return lookUps.size() >= 3;
      },
      std::chrono::milliseconds(3500));
  *stop = true;
  ASSERT_TRUE(WaitFor([&] { return engine->ExitCode() != Platform::kStillActive; },
                      std::chrono::milliseconds(1500)));
  ASSERT_TRUE(three);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_LT(lookUps[0] - start, 300u);  // the first tick is due at once
  for (size_t i = 1; i < 3; ++i) {
    const uint64_t gap = lookUps[i] - lookUps[i - 1];
    EXPECT_GT(gap, 800u) << i;
    EXPECT_LT(gap, 1300u) << i;
  }
}

// Modules slower than the period: every pass overruns a tick, so the next one is owed and the
// engine never waits on its timer. It still sees the stop.
TEST(CalculationEngine, AnEngineThatKeepsOwingPassesStillStopsThread) {
  FakeConfiguration config;
  TestFactory test;
  std::atomic<bool> slow{true};
  test.hook = [&slow](TestModule&) {
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  };
  auto stop = std::make_shared<std::atomic<bool>>(false);
  XLVYR::EngineServices services;
  services.Configuration = &config;
  IRefPtr<CalculationEngine> engine(new CalculationEngine(
      std::make_unique<StoppableTimer>(XLVYR::MakeSystemPassTimer(20), stop), services));
  Device d = MakeDevice(7, test);
  engine->AddDevice(7, {}, d.cache, d.tree, d.list());
  engine->Start();
  const bool running =
      WaitFor([&] { return d.module->updates.load() >= 3; }, std::chrono::seconds(10));
  *stop = true;
  const bool stopped = WaitFor([&] { return engine->ExitCode() != Platform::kStillActive; },
                               std::chrono::seconds(1));
  // Fast passes reach the wait, which sees the stop: the thread ends before the test does.
  slow = false;
  ASSERT_TRUE(WaitFor([&] { return engine->ExitCode() != Platform::kStillActive; },
                      std::chrono::seconds(5)));
  EXPECT_TRUE(running);
  EXPECT_TRUE(stopped);
}

// Four engines on a fast timer run fifty devices while a request thread takes their cache locks,
// writes their inputs, reads their outputs and hands devices over again.
TEST(CalculationEngine, ConcurrentEnginesRequestsAndNewHandOvers) {
  FakeConfiguration config;
  TestFactory test;
  std::vector<std::string> reports;
  std::mutex reportLock;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  EngineTable::Options options;
  options.ReadSetting = [] { return 4; };
  options.MakeEngine = [&](const std::atomic<uint32_t>* count) {
    XLVYR::EngineServices services;
    services.Configuration = &config;
    services.Report = [&](const std::string& line) {
      std::lock_guard<std::mutex> guard(reportLock);
      reports.push_back(line);
    };
    IRefPtr<CalculationEngine> engine(new CalculationEngine(
        std::make_unique<StoppableTimer>(XLVYR::MakeSystemPassTimer(2), stop), services, count));
    engine->Start();
    return engine;
  };
  auto table = std::make_unique<EngineTable>(std::move(options));

  constexpr uint32_t kDevices = 50;
  std::vector<Device> devices;
  for (uint32_t id = 1; id <= kDevices; ++id) {
    devices.push_back(MakeDevice(id, test));
    StoreValue<Float64Type>(*devices.back().cache, 900, 1.0);
    ASSERT_TRUE(table->RegisterDevice(id, {}, devices.back().cache, devices.back().tree,
                                      devices.back().list()));
  }
  ASSERT_EQ(table->EngineCount(), 4u);

  std::atomic<uint32_t> handOvers{0};
  std::thread requests([&] {
    uint32_t i = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
      Device& d = devices[i % kDevices];
      {
        std::lock_guard<CountingRecursiveLock> guard(d.cache->Lock);
        RegisteredMemoryBlob arena(256);
        d.cache->StoreValue(*d.cache->Find(900), *DUQNew<Float64Type>(&arena, i % 3), 2.0,
                            TickStamp::Now());
        const XLVYR::CacheValue* out = d.cache->Find(501);
        EXPECT_TRUE(DUQIsA<Float64Type>(out->Value));
        (void)d.cache->Statistics.NumCalcSecDevice;
      }
      if (i % 97 == 0) {
        Device fresh = MakeDevice(d.cache->DeviceId, test);
        StoreValue<Float64Type>(*fresh.cache, 900, 1.0);
        table->RegisterDevice(fresh.cache->DeviceId, {}, fresh.cache, fresh.tree, fresh.list());
        d = fresh;
        ++handOvers;
      }
      ++i;
    }
  });
  requests.join();
  // Every device has run, after its last hand-over too.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const Device& d : devices) {
          if (d.module->updates.load() == 0) return false;
        }
        return true;
      },
      std::chrono::seconds(10)));
  *stop = true;
  for (CalculationEngine* engine : table->Engines()) {
    EXPECT_TRUE(WaitFor([&] { return engine->ExitCode() != Platform::kStillActive; },
                        std::chrono::seconds(5)));
  }
  EXPECT_GT(handOvers.load(), 0u);
  uint32_t held = 0;
  for (uint32_t id = 1; id <= kDevices; ++id) {
    uint32_t holders = 0;
    for (CalculationEngine* engine : table->Engines()) holders += engine->HasDevice(id) ? 1 : 0;
    EXPECT_EQ(holders, 1u) << id;
    held += holders;
  }
  EXPECT_EQ(held, kDevices);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace emulation_test
