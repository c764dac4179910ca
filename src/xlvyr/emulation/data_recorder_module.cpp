/*
 * Ties the recorder's registers to a log in the log buffer, known by device id and the handle of
 * the first output. ValidateConfiguration settles the register layout that the later methods index
 * without checking again, Initialise then fills the output entries and reads the optional set-ups,
 * and Update turns input pulses into a clear or an append. The values passed to an append are
 * borrowed from the cache, so Update relies on its caller holding the cache lock. The destructor
 * goes back to the same log, so the cache must still exist then.
 */
#include "xlvyr/emulation/data_recorder_module.h"

#include <vector>

#include "tools/memblob.h"
#include "tools/syslog.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/registerobj.h"
#include "vyr/typescpp/duqexception.h"
#include "vyr/typescpp/duqscalar.h"
#include "xlvyr/emulation/module_setup.h"
#include "xlvyr/logs/log_buffer.h"

namespace {

constexpr uint32_t kOutputs = 4;
constexpr uint64_t kArenaBytes = 1024;
constexpr uint64_t kNotAvailableArenaBytes = 4096;

}  // namespace

QEPP_DreModule::QEPP_DreModule(XLVYR::LogBuffer* logs)
    : mLogs(logs),
      mNotAvailableArena(std::make_unique<RegisteredMemoryBlob>(kNotAvailableArenaBytes)) {
  // Made from an arena of its own in the constructor, so the pointer lasts as long as the module
  // and does not depend on Initialise.
  mNotAvailable = MakeNotAvailable(mNotAvailableArena.get());
}

QEPP_DreModule::~QEPP_DreModule() {
  // Only a module that ran its set-up can have fed a recorder.
  if (!mInitialised || mCache == nullptr || mOutputs.empty()) return;
  try {
    Logs().CleanupRecorder(static_cast<int32_t>(mCache->DeviceId), mOutputs[0]);
  } catch (const ZRXmsg& e) {
    // A destructor does not throw; the log buffer keeps a recorder it could not save.
    WriteSystemLog(SLMessage::Logged("Data log of module handle %u not saved: %s", mHandle,
                                     e.Message().Data()),
                   150, "DataRecorder", 100, "TORVANE", "");
  } catch (...) {
  }
}

void QEPP_DreModule::ReportAppendFailure(const ZRString& reason) {
  // The record is lost but the device keeps running; said once until an append succeeds.
  if (mAppendFailureReported) return;
  mAppendFailureReported = true;
  WriteSystemLog(SLMessage::Logged("Datarecorder module handle %u: record not stored: %s", mHandle,
                                   reason.Data()),
                 150, "DataRecorder", 100, "TORVANE", "");
}

XLVYR::LogBuffer& QEPP_DreModule::Logs() const {
  return mLogs != nullptr ? *mLogs : XLVYR::LogBuffer::Instance();
}

const ModuleInputSpec& QEPP_DreModule::InputGroups() {
  // Allocated once and not freed, so the reference stays valid for modules destroyed late in the
  // process's exit.
  static const auto* groups = new ModuleInputSpec{
      {{16, 16, 1, 25, 24, 21}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}, {1, 1, 1, 26}},
      {0, 1, 2, 3, 4}};
  return *groups;
}

const ModuleInputSpec& QEPP_DreModule::InputGroupsWithoutReset() {
  static const auto* groups = new ModuleInputSpec{
      {{16, 16, 1, 25, 24, 21}, {1, 1, 1, 21}, {1, 1, 1, 26}, {1, 1, 1, 26}}, {0, 1, 2, 3}};
  return *groups;
}

bool QEPP_DreModule::ValidateConfiguration(const IRefPtr<TranslationTree>& tree) {
  // Both layouts are always tried; either may be the module object's.
  const bool withReset = ValidateInputs(InputGroups(), kClassId, tree);
  const bool withoutReset = ValidateInputs(InputGroupsWithoutReset(), kClassId, tree);
  if (!withReset && !withoutReset) {
    XLVYR::ThrowModuleConfigError("Invalid module configuration for Datarecorder Module", mHandle);
  }
  // Depth must be the first set-up register as well as bear the name; the empty test comes before
  // the index.
  const RegisterObj* depth = FindRegisterByName(" Depth", tree);
  if (depth == nullptr || mSetups.empty() || depth->Handle() != mSetups[0]) {
    XLVYR::ThrowModuleConfigError("Required setup register (Depth) missing for DataRecorder Module",
                                  mHandle);
  }
  int32_t records = 0;
  // The cast lets one comparison catch negative values too: -1 becomes 4294967295 and is refused
  // like 2001, while 1 to 2000 pass. A depth that cannot be read is accepted.
  if (XLVYR::ReadIntegerSetup(depth, records) &&
      (records == 0 || static_cast<uint32_t>(records) > kMaxDepth)) {
    XLVYR::ThrowModuleConfigError(
        "Setup register (Depth) outside valid range for DataRecorder Module", mHandle);
  }
  // Has to come before the checks below, which index outputs 0 and 3; Initialise and AppendRecord
  // also rely on there being four.
  if (mOutputs.size() != kOutputs) {
    XLVYR::ThrowModuleConfigError(
        "One or more required output registers missing for DataRecorder Module", mHandle);
  }
  const RegisterObj* log = FindRegisterByName(" Data Log", tree);
  if (!XLVYR::HasClass(log, {XLVYR::kDataLogRegisterClass}) || log->Handle() != mOutputs[0]) {
    XLVYR::ThrowModuleConfigError(
        "Required output register (Data Log) missing for DataRecorder Module", mHandle);
  }
  const RegisterObj* complete = FindRegisterByName(" Record Complete", tree);
  if (!XLVYR::HasClass(complete, {XLVYR::kPulseRegisterClass}) ||
      complete->Handle() != mOutputs[3]) {
    XLVYR::ThrowModuleConfigError(
        "Required output register (Record Complete) missing for DataRecorder Module", mHandle);
  }
  return true;
}

bool QEPP_DreModule::Initialise(uint32_t, const IRefPtr<TranslationTree>& tree) {
  MemoryBlob* arena = NewValueArena(kArenaBytes);
  // The Data Log has no entry: its reads go to the log buffer. Records Left holds no value.
  PutOutputEntry(mOutputs[1], DUQNew<BooleanType>(arena, 0u), true);
  PutOutputEntry(mOutputs[2], nullptr, true);
  PutOutputEntry(mOutputs[3], DUQNew<UnsignedType>(arena, 0u), true);

  int32_t threshold = 0;
  // When the read fails, the default of 120 seconds stays.
  if (XLVYR::ReadIntegerSetup(FindRegisterByName("Staleness Threshold", tree), threshold)) {
    mStalenessThreshold = static_cast<uint32_t>(threshold);
  }
  // The order of the texts must match kLogNotAvailable (0) and kLastKnownValue (1), since the
  // position found is stored as the action. A negative answer keeps the default, not available.
  const int32_t action = XLVYR::MatchValueText(FindRegisterByName("Staleness Action", tree),
                                               {"Log N/A", "Last-Known-Value"});
  if (action >= 0) mStalenessAction = static_cast<uint32_t>(action);
  // Set last: the destructor leaves the log buffer alone unless the set-up got this far.
  mInitialised = true;
  return true;
}

// Reset is handled before Record, so when both pulse in the same pass the old log is emptied first
// and the new record stays in it.
void QEPP_DreModule::Update() {
  // Never true in the four-group layout, which has no input 19.
  TakeResetPulse(kResetInput, mLastReset, [this] {
    Logs().Clear(mCache->TranslatorName, static_cast<int32_t>(mCache->DeviceId), mOutputs[0],
                 mCache->Tree);
  });
  const bool enabled = IsInputTrue(kEnableInput);
  // Taken whether or not enabled: a pulse while disabled is lost.
  const bool record = HasInputChanged(kRecordInput, mLastRecord, false);
  // Called at every update with the current enable state, so it must stay ahead of the return
  // below.
  UpdateSourceUse(enabled, 0, kSources);
  if (!enabled || !record) return;
  AppendRecord();
}

void QEPP_DreModule::AppendRecord() {
  const uint64_t now = NowMonotonicMs();
  // Widened before multiplying: 120 seconds give 120000 ms, and a threshold above 4294967 seconds
  // would wrap in 32 bits.
  const uint64_t thresholdMs = static_cast<uint64_t>(mStalenessThreshold) * 1000;
  std::vector<DUQType*> values;
  values.reserve(kSources);
  for (uint32_t i = 0; i < kSources && i < mInputs.size(); ++i) {
    const uint32_t source = mInputs[i].Handle();
    if (source == 0) continue;  // an unlinked source leaves no place
    const XLVYR::CacheValue* entry = mCache->Find(source);
    // A linked source without a cache entry still takes a place, so the values after it keep their
    // positions in the record.
    if (entry == nullptr) {
      values.push_back(mNotAvailable);
      continue;
    }
    // The limit itself is stale: with 120 seconds, an age of 119999 ms is fresh and 120000 ms is
    // not.
    const bool fresh = entry->Tick.ElapsedMs(now) < thresholdMs;
    // The condition groups as (fresh or last-known-value) before the choice, so a stale value is
    // kept under that action and replaced under the other.
    values.push_back(fresh || mStalenessAction == kLastKnownValue ? entry->Value : mNotAvailable);
  }
  const double passTime = GetPassTime();
  if (!values.empty()) {
    try {
      Logs().Append(mCache->TranslatorName, static_cast<int32_t>(mCache->DeviceId), mOutputs[0],
                    mCache->Tree, passTime, values, 0, 0, 0);
      mAppendFailureReported = false;
    } catch (const ZRXmsg& e) {
      ReportAppendFailure(e.Message());
    } catch (...) {
      ReportAppendFailure("unknown error");
    }
  }
  // Reached also after a failed append or with no linked source, so this pulse tells that a Record
  // pulse was handled, not that a record was stored.
  PulseCounter(mCache->Find(mOutputs[3]), false);  // its tick stays as it was
}
