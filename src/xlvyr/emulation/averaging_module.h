// The averaging module: for each of sixteen numeric sources the mean, or the root mean square,
// of the values taken since the last reset. A value is taken at every pass, or only at each
// pulse of Operate Now when that input is linked.
#pragma once

#include <array>
#include <cstdint>

#include "xlvyr/emulation/module_base.h"

class Float64Type;

// Inputs: Source 1-16, Enable, Reset, Operate Now. Setup: Calc Mode. Outputs: Value 1-16.
class QEPP_AvgModule final : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kClassId = 592;
  static constexpr uint32_t kSources = 16;
  static constexpr uint32_t kEnableInput = 16;
  static constexpr uint32_t kResetInput = 17;
  static constexpr uint32_t kOperateNowInput = 18;
  static constexpr uint32_t kMeanMode = 0;
  static constexpr uint32_t kRmsMode = 1;

  bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree) override;
  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  void Update() override;

  static const ModuleInputSpec& InputGroups();
  uint32_t CalcMode() const { return mCalcMode; }

 private:
  void Reset();

  ExceptionType* mNotAvailable = nullptr;
  std::array<Float64Type*, kSources> mAverageValues{};
  std::array<double, kSources> mSums{};
  // 64 bits: a 32-bit count would wrap to 0 and the next quotient divide by zero.
  std::array<uint64_t, kSources> mCounts{};
  bool mWasEnabled = false;
  uint32_t mLastReset = 0;
  uint32_t mLastOperateNow = 0;
  uint32_t mCalcMode = kMeanMode;
};
