// What a calculation engine asks of the rest of the system: the network configuration (is a
// device and its site switched on), the clocks, and where it reports errors. Tests give engines
// fakes of each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nom/nom_records.h"
#include "tools/clock.h"

namespace XLVYR {

class EngineConfiguration {
 public:
  virtual ~EngineConfiguration() = default;
  // Brings the configuration up to date (always when forced); failures throw.
  virtual void Refresh(bool force) = 0;
  virtual bool GetDevice(int32_t deviceId, NOMDevice& out) = 0;
  virtual bool GetSite(int32_t portId, NOMSite& out) = 0;
};

// The process-wide network object model.
EngineConfiguration& NetworkEngineConfiguration();

struct EngineServices {
  EngineConfiguration* Configuration = nullptr;  // null: the network object model
  TimeSource* Clock =
      nullptr;  // null: the installed time source (the process's engines: the system's)
  // One line per error the engine survived; null: the system log.
  std::function<void(const std::string&)> Report;
};

// The engines' report of an error: a system-log message of the calculation threads.
void ReportEngineError(const std::string& text);

// How many engines a process runs: the "NumTorvaneCalculationThreads" setting when it lies in
// 1..32, else the number of processors the process may run on, at most 32 and at least 1.
uint32_t ChooseEngineCount(int32_t setting, uint32_t processorCount);
// The setting from the host's configuration component; 0 when it cannot be read.
int32_t ReadEngineCountSetting();
// The processors in the process's affinity mask.
uint32_t ProcessorCount();

}  // namespace XLVYR
