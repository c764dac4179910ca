/*
 * Each pass compares the source's counter with the one seen last and, if it differs and Enable
 * holds, raises the module's own output counter by one. ValidateConfiguration ties the output to
 * its name, class and position, and Initialise creates the entry that Update looks up.
 */
#include "xlvyr/emulation/feedback_module.h"

#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/module_setup.h"

namespace {

constexpr uint64_t kArenaBytes = 4096;

}  // namespace

const ModuleInputSpec& QEPP_FbkModule::InputGroups() {
  static const auto* groups = new ModuleInputSpec{{{1, 1, 1, 26}, {1, 1, 1, 21}}, {0, 1}};
  return *groups;
}

bool QEPP_FbkModule::ValidateConfiguration(const IRefPtr<TranslationTree>& tree) {
  if (!ValidateInputs(InputGroups(), kClassId, tree)) {
    XLVYR::ThrowModuleConfigError("Invalid module configuration for Feedback Module", mHandle);
  }
  if (mOutputs.size() != 1) {
    XLVYR::ThrowModuleConfigError(
        "One or more required output registers missing for Feedback Module", mHandle);
  }
  const RegisterObj* out = FindRegisterByName(" Pulse Out", tree);
  if (!XLVYR::HasClass(out, {XLVYR::kPulseRegisterClass}) || out->Handle() != mOutputs[0]) {
    XLVYR::ThrowModuleConfigError("Required output register missing for Feedback Module", mHandle);
  }
  return true;
}

bool QEPP_FbkModule::Initialise(uint32_t, const IRefPtr<TranslationTree>&) {
  MemoryBlob* arena = NewValueArena(kArenaBytes);
  // Without a tick stamp the output does not count as freshly updated before its first pulse.
  PutOutputEntry(mOutputs[0], DUQNew<UnsignedType>(arena, 0u), false);
  return true;
}

void QEPP_FbkModule::Update() {
  // Taken at every pass: a pulse while disabled is lost, not replayed on enabling.
  const bool pulse = HasInputChanged(kSourceInput, mLastSource, false);
  if (!pulse || !IsInputTrue(kEnableInput)) return;
  PulseCounter(mCache->Find(mOutputs[0]), true);
}
