/*
 * Both twins run the same code, steered by a constant Twin record that holds the direction and the
 * texts. Initialise allocates the values once and Reset puts the outputs back to not available;
 * Update then rewrites those same values in place. Output i belongs to source i and its trigger to
 * output 16 + i, an order that ValidateConfiguration enforces and Update relies on.
 */
#include "xlvyr/emulation/minmax_module.h"

#include <limits>

#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/module_setup.h"

namespace {

constexpr uint64_t kArenaBytes = 2048;

const QEPP_ExtremeModule::Twin kMinimum = {
    QEPP_MinModule::kClassId,
    false,
    "Minimum",
    "Invalid module configuration for Minimum Module",
    "One or more required output registers missing for Minimum Module",
    "Required output register (",
    ") missing for Minimum Module",
};

// The word order of its texts differs from the minimum module's.
const QEPP_ExtremeModule::Twin kMaximum = {
    QEPP_MaxModule::kClassId,
    true,
    "Maximum",
    "Invalid module configuration for Maximum Module",
    "One or more required output registers missing for Maximum Module",
    "Required output register missing (",
    ") for Maximum Module",
};

}  // namespace

QEPP_MinModule::QEPP_MinModule() : QEPP_ExtremeModule(kMinimum) {}
QEPP_MaxModule::QEPP_MaxModule() : QEPP_ExtremeModule(kMaximum) {}

// Only a reference is kept, so the record must outlive the module.
QEPP_ExtremeModule::QEPP_ExtremeModule(const Twin& twin) : mTwin(twin) {}

const ModuleInputSpec& QEPP_ExtremeModule::InputGroups() {
  // The first row takes sixteen handles and the others one each, which puts Enable at index 16 and
  // Reset at 17.
  static const auto* groups =
      new ModuleInputSpec{{{16, 16, 1, 25}, {1, 1, 1, 21}, {1, 1, 1, 26}}, {0, 1, 2}};
  return *groups;
}

bool QEPP_ExtremeModule::ValidateConfiguration(const IRefPtr<TranslationTree>& tree) {
  if (!ValidateInputs(InputGroups(), mTwin.ClassId, tree)) {
    XLVYR::ThrowModuleConfigError(mTwin.InvalidText, mHandle);
  }
  if (mOutputs.size() != kOutputs) XLVYR::ThrowModuleConfigError(mTwin.OutputsMissingText, mHandle);
  // The name search answers the first register containing the text, so the handle is compared too.
  // "Trigger 3" has to be output 16 + 3 - 1 = 18.
  const auto check = [&](const char* word, uint32_t classId, uint32_t first) {
    const ZRString prefix = ZRString(" ") + word + " ";
    for (uint32_t i = 1; i <= kSources; ++i) {
      const RegisterObj* reg = FindRegisterByName(XLVYR::Numbered(prefix.Data(), i), tree);
      if (!XLVYR::HasClass(reg, {classId}) || reg->Handle() != mOutputs[first + i - 1]) {
        const ZRString name = XLVYR::Numbered((ZRString(word) + " ").Data(), i);
        XLVYR::ThrowModuleConfigError(mTwin.OutputPrefix + name + mTwin.OutputSuffix, mHandle);
      }
    }
  };
  check(mTwin.OutputName, XLVYR::kNumericVariableRegisterClass, 0);
  check("Trigger", XLVYR::kPulseRegisterClass, kSources);
  return true;
}

bool QEPP_ExtremeModule::Initialise(uint32_t, const IRefPtr<TranslationTree>&) {
  MemoryBlob* arena = NewValueArena(kArenaBytes);
  mNotAvailable = MakeNotAvailable(arena);
  // One value object per source, since the outputs point at them; a shared one would show the same
  // number on several outputs.
  for (Float64Type*& value : mExtremeValues) value = DUQNew<Float64Type>(arena, 0.0);
  for (uint32_t i = 0; i < kSources; ++i) {
    PutOutputEntry(mOutputs[i], mNotAvailable, true);
    PutOutputEntry(mOutputs[kSources + i], DUQNew<UnsignedType>(arena, 0u), true);
  }
  // Needs the entries put above: a start value is set only where ShowOnOutput finds an entry.
  // Without it the extremes would stay 0, and a minimum source reading 7 would never show.
  Reset();
  return true;
}

void QEPP_ExtremeModule::Reset() {
  // The far end of the range, so that an ordinary first reading becomes the extreme.
  const double start =
      mTwin.Maximum ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  for (uint32_t i = 0; i < kSources; ++i) {
    if (ShowOnOutput(i, mNotAvailable)) mExtremes[i] = start;
  }
}

void QEPP_ExtremeModule::Update() {
  // Comes before the enable test, so a reset also works while disabled, and before the sources, so
  // this pass's readings already count towards the new extreme.
  TakeResetPulse(kResetInput, mLastReset, [this] { Reset(); });
  const bool enabled = IsInputTrue(kEnableInput);
  UpdateSourceUse(enabled, 0, kSources);
  if (!enabled) return;

  const double passTime = GetPassTime();
  for (uint32_t i = 0; i < kSources; ++i) {
    double v = 0.0;
    const XLVYR::CacheValue* input = NumericInput(i, v);
    if (input == nullptr) continue;
    XLVYR::CacheValue* output = mCache->Find(mOutputs[i]);
    if (output == nullptr) continue;
    // Strict comparisons: an equal value is no new extreme, and a NaN never is one.
    if (mTwin.Maximum ? v > mExtremes[i] : v < mExtremes[i]) {
      // For the minimum, readings of 5, 3 and 4 leave 3 on the output and raise the trigger twice.
      mExtremes[i] = v;
      mExtremeValues[i]->setValue(v);
      // Linked again each time, because a reset points the output at the shared not-available
      // value.
      output->Value = mExtremeValues[i];
      output->Time = passTime;
      PulseCounter(mCache->Find(mOutputs[kSources + i]), true);
    }
    output->Tick = input->Tick;  // as fresh as its source
  }
}
