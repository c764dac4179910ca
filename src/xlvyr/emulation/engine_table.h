// The engines of a process: created once, on the first device hand-over, as many as the
// configuration or the processors say (1 to 32), and kept until the process ends. A device goes
// to the engine that has it already, else to the engine with the fewest devices.
//
// The table is an instance so that tests build their own; Default is the process's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tools/uint32dictionary.h"
#include "xlvyr/emulation/calculation_engine.h"

namespace XLVYR {

class EngineTable {
 public:
  struct Options {
    // The thread-count setting (0 or out of range: the processors decide).
    std::function<int32_t()> ReadSetting;
    std::function<uint32_t()> Processors;
    // Makes one engine of the table (started or not); null: a started engine on the system
    // timer with the process's services.
    std::function<IRefPtr<CalculationEngine>(const std::atomic<uint32_t>* engineCount)> MakeEngine;
  };

  EngineTable();
  explicit EngineTable(Options options);
  EngineTable(const EngineTable&) = delete;
  EngineTable& operator=(const EngineTable&) = delete;

  // Creates the engines unless there are some already.
  void CreateEngines();
  // CreateEngines, then AddDevice on the chosen engine. Answers its result.
  bool RegisterDevice(uint32_t deviceId, const IRefPtr<TranslationMap>& map,
                      const IRefPtr<Cache>& cache, const IRefPtr<TranslationTree>& tree,
                      const IRefPtr<QEPP_ModuleList>& list);
  // The engine RegisterDevice would choose now; null without engines.
  CalculationEngine* ChooseEngine(uint32_t deviceId) const;

  uint32_t EngineCount() const { return mCount.load(std::memory_order_acquire); }
  // In the table's order: by thread id, bucket (id XOR id >> 3) modulo 11, then insertion.
  std::vector<CalculationEngine*> Engines() const;

  static EngineTable& Default();

 private:
  CalculationEngine* ChooseLocked(uint32_t deviceId) const;

  Options mOptions;
  mutable std::mutex mLock;
  Uint32Dictionary<IRefPtr<CalculationEngine>> mEngines{11};
  std::atomic<uint32_t> mCount{0};
};

}  // namespace XLVYR
