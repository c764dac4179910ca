// The data recorder: each pulse on Record appends one record, holding the current value of
// every linked source, to the data log of the module's Data Log register in the log buffer; a
// pulse on Reset empties that log. Sources not refreshed within the staleness threshold are
// recorded as not available, or with their last known value, as the set-up says.
#pragma once

#include <cstdint>
#include <memory>

#include "xlvyr/emulation/module_base.h"

class MemoryBlob;

namespace XLVYR {
class LogBuffer;
}

// Inputs: Source 1-16, Enable, Record, Rearm (not read), and Reset unless the module object has
// only four input groups. Setups: Depth first; Staleness Threshold and Staleness Action are
// optional. Outputs: Data Log, Log State, Records Left, Record Complete.
class QEPP_DreModule final : public QEPP_ModuleBase {
 public:
  static constexpr uint32_t kClassId = 537;
  static constexpr uint32_t kSources = 16;
  static constexpr uint32_t kEnableInput = 16;
  static constexpr uint32_t kRecordInput = 17;
  static constexpr uint32_t kResetInput = 19;
  static constexpr uint32_t kMaxDepth = 2000;
  static constexpr uint32_t kLogNotAvailable = 0;
  static constexpr uint32_t kLastKnownValue = 1;

  // logs null: the process-wide log buffer.
  explicit QEPP_DreModule(XLVYR::LogBuffer* logs = nullptr);
  // Saves the data log at once and drops its recorder from the log buffer.
  ~QEPP_DreModule() override;

  bool ValidateConfiguration(const IRefPtr<TranslationTree>& tree) override;
  bool Initialise(uint32_t moduleHandle, const IRefPtr<TranslationTree>& tree) override;
  void Update() override;

  static const ModuleInputSpec& InputGroups();  // with Reset
  static const ModuleInputSpec& InputGroupsWithoutReset();
  uint32_t StalenessThreshold() const { return mStalenessThreshold; }
  uint32_t StalenessAction() const { return mStalenessAction; }
  bool AppendFailureReported() const { return mAppendFailureReported; }

 private:
  XLVYR::LogBuffer& Logs() const;
  void AppendRecord();
  void ReportAppendFailure(const ZRString& reason);

  XLVYR::LogBuffer* mLogs;
  uint32_t mLastRecord = 0;
  uint32_t mLastReset = 0;
  uint32_t mStalenessThreshold = 120;
  uint32_t mStalenessAction = kLogNotAvailable;
  std::unique_ptr<MemoryBlob> mNotAvailableArena;
  ExceptionType* mNotAvailable = nullptr;
  bool mAppendFailureReported = false;
  bool mInitialised = false;
};
