/*
 * Provides the engines' default services, forwarding configuration calls to the network object
 * model and errors to the system log, and works out how many engines to run from a host setting
 * and the processor count.
 */
#include "xlvyr/emulation/engine_services.h"

#include <sched.h>

#include <algorithm>

#include "nom/nom.h"
#include "platform/host_configuration.h"
#include "tools/syslog.h"

namespace XLVYR {

namespace {

class NetworkConfiguration : public EngineConfiguration {
 public:
  void Refresh(bool force) override { NetworkObjectModel::Instance().Refresh(force); }
  bool GetDevice(int32_t deviceId, NOMDevice& out) override {
    return NetworkObjectModel::Instance().GetDevice(deviceId, out);
  }
  bool GetSite(int32_t portId, NOMSite& out) override {
    return NetworkObjectModel::Instance().GetSite(portId, out);
  }
};

constexpr uint32_t kMaxEngines = 32;

}  // namespace

EngineConfiguration& NetworkEngineConfiguration() {
  // Not freed, so engine threads still running at exit keep a valid reference.
  static auto* configuration = new NetworkConfiguration();
  return *configuration;
}

void ReportEngineError(const std::string& text) {
  // Passed through a format of its own, so a percent sign in the text is not read as a directive.
  WriteSystemLog(SLMessage::Logged("%s", text.c_str()), 150, "CalculationEngine", 100, "TORVANE",
                 "");
}

// A setting of 8 gives 8; 0 or 40 on 64 processors gives 32.
uint32_t ChooseEngineCount(int32_t setting, uint32_t processorCount) {
  if (setting >= 1 && setting <= static_cast<int32_t>(kMaxEngines)) {
    return static_cast<uint32_t>(setting);
  }
  return std::clamp<uint32_t>(processorCount, 1, kMaxEngines);
}

int32_t ReadEngineCountSetting() {
  // Stays 0 on failure, which ChooseEngineCount treats as no setting.
  int32_t n = 0;
  try {
    Platform::EnsureDefaultHostConfiguration();
    auto service = Platform::CreateComponentAs<Platform::HostConfigurationService>(
        Platform::kHostConfigurationProgId);
    service->GetNamedInteger(u"NumTorvaneCalculationThreads", 0, &n);  // its code is not used
  } catch (...) {
    // A missing or failing component leaves the processor count to decide.
  }
  return n;
}

uint32_t ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails when the kernel's mask is larger than cpu_set_t.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<uint32_t>(CPU_COUNT(&set));
}

}  // namespace XLVYR
