// The periodic timer: pulses its Trigger once per period, aligned to multiples of the period on
// the seconds clock, or, when its Sync input is linked to a cached register, counted from the
// last Sync pulse. All times are pass times in whole seconds.
#pragma once

#include <cstdint>

#include "xlvyr/emulation/module_base.h"

// Inputs: Enable, Sync. Setups: Period, Sync Mode. Output: Trigger.
class QEPP_PerModule final : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kClassId = 518;
  static constexpr uint32_t kEnableInput = 0;
  static constexpr uint32_t kSyncInput = 1;
  static constexpr uint32_t kTriggerOnSync = 0;
  static constexpr uint32_t kNoTriggerOnSync = 1;

  bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree) override;
  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  void Update() override;

  static const ModuleInputSpec& InputGroups();
  uint32_t Period() const { return mPeriod; }
  uint32_t SyncMode() const { return mSyncMode; }
  uint32_t NextExpiry() const { return mNextExpiry; }

 private:
  void PulseTrigger();
  void ScheduleNextExpiry(uint32_t now);

  uint32_t mLastSync = 0;
  uint32_t mPeriod = 900;
  uint32_t mSyncMode = kNoTriggerOnSync;
  bool mWasEnabled = false;
  uint32_t mLastPassSecond = 0;
  uint32_t mNextExpiry = 0;
};
