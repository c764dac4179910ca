/*
 * Keeps a running sum and count per source and writes their quotient, or its square root in RMS
 * mode, to the matching output in the value cache. ValidateConfiguration checks the register lists
 * that the other methods index, Initialise reads the mode, allocates the value objects and puts
 * the not-available value on the outputs, and Update then adds one value per source and pass. The
 * sums start again through Reset, which Initialise, a reset pulse and a change of Enable call.
 */
#include "xlvyr/emulation/averaging_module.h"

#include <cmath>

#include "tools/zrxmsg.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/module_setup.h"

namespace {

constexpr uint64_t kArenaBytes = 1024;

}  // namespace

const ModuleInputSpec& QEPP_AvgModule::InputGroups() {
  // Created on the first call and never deleted, so the returned reference stays valid until the
  // process ends.
  static const auto* groups = new ModuleInputSpec{
      {{16, 16, 1, 25, 24}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}}, {0, 1, 2, 3}};
  return *groups;
}

bool QEPP_AvgModule::ValidateConfiguration(const IRefPtr<TranslationTree>& tree) {
  if (!ValidateInputs(InputGroups(), kClassId, tree)) {
    XLVYR::ThrowModuleConfigError("Invalid module configuration for Averaging Module", mHandle);
  }
  if (mSetups.size() != 1 || FindRegisterByName(" Calc Mode", tree) == nullptr) {
    XLVYR::ThrowModuleConfigError("Required setup register missing for Averaging Module", mHandle);
  }
  // The count is checked first because the loop below indexes mOutputs up to kSources - 1.
  if (mOutputs.size() != kSources) {
    XLVYR::ThrowModuleConfigError(
        "One or more required output registers missing for Averaging Module", mHandle);
  }
  for (uint32_t i = 1; i <= kSources; ++i) {
    const RegisterObj* reg = FindRegisterByName(XLVYR::Numbered(" Value ", i), tree);
    if (!XLVYR::HasClass(reg, {XLVYR::kNumericVariableRegisterClass}) ||
        reg->Handle() != mOutputs[i - 1]) {
      // No blank before "missing": the module has always said so.
      XLVYR::ThrowModuleConfigError(
          XLVYR::Numbered("Required output register (Value ", i, ")missing for Averaging Module"),
          mHandle);
    }
  }
  return true;
}

bool QEPP_AvgModule::Initialise(uint32_t, const IRefPtr<TranslationTree>& tree) {
  const RegisterObj* mode = nullptr;
  if (tree && !mSetups.empty()) {
    TranslationTreeReader reader(tree);
    mode = dynamic_cast<const RegisterObj*>(reader.Find(mSetups[0]));
    // -2 is refused; another negative result leaves mCalcMode as it is, the mean by default.
    const int32_t index = XLVYR::MatchValueText(mode, {"Average Mode", "RMS Mode"});
    if (index == -2) throw ZRXmsg("Invalid register value (Calc Mode) for Averaging Module");
    if (index >= 0) mCalcMode = static_cast<uint32_t>(index);
  }
  MemoryBlob* arena = NewValueArena(kArenaBytes);
  mNotAvailable = MakeNotAvailable(arena);
  for (Float64Type*& value : mAverageValues) value = DUQNew<Float64Type>(arena, 0.0);
  for (uint32_t i = 0; i < kSources; ++i) PutOutputEntry(mOutputs[i], mNotAvailable, false);
  Reset();
  return true;
}

void QEPP_AvgModule::Reset() {
  for (uint32_t i = 0; i < kSources; ++i) {
    // Where ShowOnOutput returns false, the source keeps its sum and count.
    if (!ShowOnOutput(i, mNotAvailable)) continue;
    mSums[i] = 0.0;
    mCounts[i] = 0;
  }
}

void QEPP_AvgModule::Update() {
  // Handled before the test of Enable, so a reset pulse also counts while the module is disabled.
  TakeResetPulse(kResetInput, mLastReset, [this] { Reset(); });
  const bool enabled = IsInputTrue(kEnableInput);
  UpdateSourceUse(enabled, 0, kSources);
  // The averages restart whenever the module is enabled or disabled.
  if (enabled != mWasEnabled) Reset();
  mWasEnabled = enabled;
  if (!enabled) return;
  // Unlinked, or without a numeric value, Operate Now counts as changed at every pass.
  if (!HasInputChanged(kOperateNowInput, mLastOperateNow, true)) return;

  const double passTime = GetPassTime();
  for (uint32_t i = 0; i < kSources; ++i) {
    double v = 0.0;
    const XLVYR::CacheValue* input = NumericInput(i, v);
    // A source without a numeric value changes neither sum nor count, so a gap does not pull the
    // result towards zero.
    if (input == nullptr) continue;
    ++mCounts[i];
    double result = 0.0;
    // The values 3 and 4 give sqrt((9 + 16) / 2), about 3.54, here and 3.5 in the other branch.
    if (mCalcMode == kRmsMode) {
      mSums[i] += v * v;
      result = std::sqrt(mSums[i] / static_cast<double>(mCounts[i]));
    } else {
      mSums[i] += v;
      result = mSums[i] / static_cast<double>(mCounts[i]);
    }
    mAverageValues[i]->setValue(result);
    XLVYR::CacheValue* output = mCache->Find(mOutputs[i]);
    if (output == nullptr) continue;
    output->Value = mAverageValues[i];
    output->Time = passTime;
    output->Tick = input->Tick;
  }
}
