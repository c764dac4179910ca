// The diagnostics module: publishes the translator's own statistics of one device (its
// calculation passes, its calculation thread, the high- and low-speed cache refresh cycles) on
// output registers bound by name, and restarts the hourly refresh averages at every new hour.
#pragma once

#include <array>
#include <cstdint>

#include "xlvyr/emulation/module_base.h"

class NumericType;

// No inputs, no set-up. Each statistic shows on the output whose name contains its label.
class QEPP_DiaModule final : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kClassId = 525;
  static constexpr uint32_t kStatistics = 30;

  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  void Update() override;

  // The label of statistic i, in the order the module shows them.
  static const char* Label(uint32_t i);

 private:
  // Binds each output register to at most one label, the longest contained label first, so that
  // a label contained in a longer one ("...Rate" in "...RateOneHourReset") takes the other
  // register.
  void BindOutputs(const IRefPtr<TranslationTree>& tree);
  void Show(uint32_t first, uint32_t end);

  ExceptionType* mNotAvailable = nullptr;
  std::array<NumericType*, kStatistics> mValues{};
  uint32_t mLastHourSecond = 0;
};
