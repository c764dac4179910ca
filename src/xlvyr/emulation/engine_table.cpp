#include "xlvyr/emulation/engine_table.h"

#include <utility>

namespace XLVYR {

EngineTable::EngineTable() : EngineTable(Options()) {}

EngineTable::EngineTable(Options options) : mOptions(std::move(options)) {
  if (!mOptions.ReadSetting) mOptions.ReadSetting = ReadEngineCountSetting;
  if (!mOptions.Processors) mOptions.Processors = ProcessorCount;
  if (!mOptions.MakeEngine) {
    mOptions.MakeEngine = [](const std::atomic<uint32_t>* count) {
      // The process's engines run until the process ends: they read the system's clocks, never
      // a clock a test installs for a while.
      EngineServices services;
      services.Clock = &SystemTimeSource();
      IRefPtr<CalculationEngine> engine(
          new CalculationEngine(MakeSystemPassTimer(), std::move(services), count));
      engine->Start();
      return engine;
    };
  }
}

EngineTable& EngineTable::Default() {
  static auto* table = new EngineTable();
  return *table;
}

void EngineTable::CreateEngines() {
  if (EngineCount() != 0) return;
  std::lock_guard<std::mutex> guard(mLock);
  if (mEngines.Count() != 0) return;
  int32_t setting = 0;
  try {
    setting = mOptions.ReadSetting();
  } catch (...) {
    setting = 0;  // an unreadable setting leaves the processors to decide
  }
  const uint32_t n = ChooseEngineCount(setting, mOptions.Processors());
  for (uint32_t i = 0; i < n; ++i) {
    IRefPtr<CalculationEngine> engine = mOptions.MakeEngine(&mCount);
    mEngines.Insert(engine->ThreadId(), engine);
    mCount.fetch_add(1, std::memory_order_acq_rel);
  }
}

CalculationEngine* EngineTable::ChooseLocked(uint32_t deviceId) const {
  CalculationEngine* chosen = nullptr;
  CalculationEngine* holder = nullptr;
  uint32_t fewest = 0;
  mEngines.ForEach([&](uint32_t, const IRefPtr<CalculationEngine>& engine) {
    if (holder != nullptr) return;
    if (engine->HasDevice(deviceId)) {
      holder = engine.Get();
      return;
    }
    const uint32_t count = engine->DeviceCount();
    if (chosen == nullptr || count < fewest) {
      chosen = engine.Get();
      fewest = count;
    }
  });
  return holder != nullptr ? holder : chosen;
}

CalculationEngine* EngineTable::ChooseEngine(uint32_t deviceId) const {
  std::lock_guard<std::mutex> guard(mLock);
  return ChooseLocked(deviceId);
}

bool EngineTable::RegisterDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                                 const IRefPtr<Cache>& cache, const IRefPtr<TranslationTree>& tree,
                                 const IRefPtr<QEPP_ModuleList>& list) {
  CreateEngines();
  // Released after the table's lock: a second set-up before the engine merges frees the first
  // one's modules here, and every other device's hand-over would wait for them.
  CalculationEngine::Replaced replaced;
  std::lock_guard<std::mutex> guard(mLock);
  CalculationEngine* engine = ChooseLocked(deviceId);
  return engine != nullptr && engine->AddDevice(deviceId, map, cache, tree, list, replaced);
}

std::vector<CalculationEngine*> EngineTable::Engines() const {
  std::lock_guard<std::mutex> guard(mLock);
  std::vector<CalculationEngine*> out;
  mEngines.ForEach(
      [&](uint32_t, const IRefPtr<CalculationEngine>& engine) { out.push_back(engine.Get()); });
  return out;
}

}  // namespace XLVYR
