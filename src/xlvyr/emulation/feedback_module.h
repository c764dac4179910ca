// The feedback module: passes each pulse of its Source to its Pulse Out while enabled. The
// module list runs it first in every pass, so it closes loops between modules one pass late.
#pragma once

#include <cstdint>

#include "xlvyr/emulation/module_base.h"

// Inputs: Source (a pulse), Enable. Output: Pulse Out.
class QEPP_FbkModule final : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kClassId = 567;
  static constexpr uint32_t kSourceInput = 0;
  static constexpr uint32_t kEnableInput = 1;

  bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree) override;
  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  void Update() override;

  static const ModuleInputSpec& InputGroups();

 private:
  uint32_t mLastSource = 0;
};
