/*
 * Counts up a trigger output when the pass time reaches the next expiry, then moves the expiry on.
 * ValidateConfiguration has to succeed before Initialise, which takes the first output without
 * checking that there is one; after that, Update runs once a pass. A pass that finds the module
 * newly enabled schedules afresh, so periods that went by while it was disabled bring no pulse.
 */
#include "xlvyr/emulation/periodic_timer_module.h"

#include "tools/zrxmsg.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/module_setup.h"

namespace {

constexpr uint64_t kArenaBytes = 4096;
constexpr uint8_t kSyncPriority = 5;

}  // namespace

const ModuleInputSpec& QEPP_PerModule::InputGroups() {
  // One input of the boolean register class 21, then one of the pulse class 26, with label indexes
  // 0 and 1.
  static const auto* groups = new ModuleInputSpec{{{1, 1, 1, 21}, {1, 1, 1, 26}}, {0, 1}};
  return *groups;
}

bool QEPP_PerModule::ValidateConfiguration(const IRefPtr<TranslationTree>& tree) {
  if (!ValidateInputs(InputGroups(), kClassId, tree)) {
    XLVYR::ThrowModuleConfigError("Invalid module configuration for PeriodicTimer Module", mHandle);
  }
  if (FindRegisterByName(" Period", tree) == nullptr) {
    XLVYR::ThrowModuleConfigError(
        "Required setup register (Period) missing for PeriodicTimer Module", mHandle);
  }
  if (FindRegisterByName(" Sync Mode", tree) == nullptr) {
    XLVYR::ThrowModuleConfigError(
        "Required setup register (Sync Mode) missing for PeriodicTimer Module", mHandle);
  }
  const RegisterObj* trigger = FindRegisterByName(" Trigger", tree);
  // HasClass answers false for a missing register, so the handle is not read through null. The
  // trigger must also be the sole output, because the rest of the module works on output 0.
  if (!XLVYR::HasClass(trigger,
                       {XLVYR::kPulseRegisterClass, XLVYR::kNumericVariableRegisterClass}) ||
      mOutputs.size() != 1 || trigger->Handle() != mOutputs[0]) {
    XLVYR::ThrowModuleConfigError(
        "Required output register (Trigger) missing for PeriodicTimer Module", mHandle);
  }
  return true;
}

bool QEPP_PerModule::Initialise(uint32_t, const IRefPtr<TranslationTree>& tree) {
  int32_t period = 0;
  if (XLVYR::ReadIntegerSetup(FindRegisterByName(" Period", tree), period)) {
    // Zero is refused because ScheduleNextExpiry divides by the period. A register without a
    // number keeps the default of 900.
    if (period == 0) throw ZRXmsg("Invalid register value (Period) for PeriodicTimer Module");
    mPeriod = static_cast<uint32_t>(period);
  }
  const int32_t mode = XLVYR::MatchValueText(FindRegisterByName(" Sync Mode", tree),
                                             {"Trigger on Sync", "No Trig on Sync"});
  if (mode == -2) throw ZRXmsg("Invalid register value (Sync Mode) for PeriodicTimer Module");
  // The index of the matched text equals the mode constant: 0 triggers on sync, 1 does not. A
  // register without value text gives -1 and keeps the default.
  if (mode >= 0) mSyncMode = static_cast<uint32_t>(mode);

  MemoryBlob* arena = NewValueArena(kArenaBytes);
  // It has to be an UnsignedType, since PulseCounter changes nothing on an entry without a
  // counter.
  PutOutputEntry(mOutputs[0], DUQNew<UnsignedType>(arena, 0u), false);
  mLastPassSecond = 0;
  return true;
}

void QEPP_PerModule::ScheduleNextExpiry(uint32_t now) {
  // Only a Sync input with a cache entry restarts the period from now; a linked input the cache
  // does not hold leaves the expiries aligned.
  const bool syncCached = kSyncInput < mInputs.size() && mInputs[kSyncInput].Handle() != 0 &&
                          mCache->Find(mInputs[kSyncInput].Handle()) != nullptr;
  // With period 900 and now 1000, a cached Sync gives 1900, while the aligned form gives 1000 +
  // 900 - 100 = 1800. On an exact multiple such as 1800 the aligned form gives 2700, not the
  // current second.
  mNextExpiry = syncCached ? now + mPeriod : now + mPeriod - now % mPeriod;
}

void QEPP_PerModule::PulseTrigger() {
  if (!mOutputs.empty()) PulseCounter(mCache->Find(mOutputs[0]), true);
}

void QEPP_PerModule::Update() {
  const bool enabled = IsInputTrue(kEnableInput);
  // Taken while disabled too: a Sync pulse then is consumed and lost.
  const bool sync = HasInputChanged(kSyncInput, mLastSync, false);
  if (!enabled) {
    mWasEnabled = false;
    return;
  }
  const auto now = static_cast<uint32_t>(GetPassTime());
  if (!mWasEnabled) ScheduleNextExpiry(now);
  if (sync) {
    // Done before the optional pulse and the expiry check below, so an expiry due in this same
    // pass is replaced and the pass pulses at most once.
    ScheduleNextExpiry(now);
    LogEvent(GetPassTime(), kSyncPriority, mInputs[kSyncInput].Handle(), "Pulsed", mHandle, "Sync");
    if (mSyncMode == kTriggerOnSync) PulseTrigger();
  }
  // Otherwise the trigger would stay silent until the clock caught up. With period 900, expiry
  // 7200 and a clock set back to 3600, the aligned expiry becomes 4500.
  if (mLastPassSecond > now) ScheduleNextExpiry(now);  // the clock went back
  mLastPassSecond = now;
  // Late passes do not make up missed periods: with period 900, expiry 1800 and an aligned pass at
  // 3700, there is one pulse and the next expiry is 4500.
  if (now >= mNextExpiry) {
    PulseTrigger();
    ScheduleNextExpiry(now);
  }
  mWasEnabled = true;
}
