// The factory of the recorders: the class of the log register and of its module decide.
#include "xlvyr/logs/buf_recorder.h"
#include "xlvyr/logs/datalog_rec.h"
#include "xlvyr/logs/evt_rec.h"
#include "xlvyr/logs/waverec.h"

namespace XLVYR {

namespace {
// Class ids that Create compares with ClassId() of the register and of its module.
constexpr uint32_t kLogRegisterClass = 30;
constexpr uint32_t kEventLogRegisterClass = 31;
constexpr uint32_t kWaveformRecorderModuleClass = 536;
constexpr uint32_t kDataRecorderModuleClass = 537;
}  // namespace

// Answers null when there is no tree, when the handle is no register, when its parent is no
// module, or when the classes match no recorder. A configured recorder comes back restored, or
// cleared when its file could not be used.
IRefPtr<BufRecorder> BufRecorder::Create(const IRefPtr<TranslationTree>& tree,
                                         const ZRString& translatorName, int32_t deviceId,
                                         uint32_t logHandle, uint32_t nextRecordNumber,
                                         const ZRString& logDirectory) {
  if (!tree) return nullptr;
  IRefPtr<BufRecorder> recorder;
  {
    // The device tree is read only while the recorder copies what it needs of it.
    TranslationTreeReader reader(tree);
    const auto* reg = dynamic_cast<const RegisterObj*>(reader.Find(logHandle));
    if (!reg) return nullptr;
    const auto* module = dynamic_cast<const ModuleObj*>(reader.Find(reg->ParentHandle()));
    if (!module) return nullptr;
    // An event log register decides alone, whatever the class of its module. A plain log register
    // also needs one of the two recorder module classes; with another one recorder stays null.
    if (reg->ClassId() == kEventLogRegisterClass) {
      recorder = new EventLogRecorder(translatorName, deviceId, *module, *reg, reader,
                                      nextRecordNumber, logDirectory);
    } else if (reg->ClassId() == kLogRegisterClass) {
      if (module->ClassId() == kDataRecorderModuleClass)
        recorder = new DataLogRecorder(translatorName, deviceId, *module, *reg, reader,
                                       nextRecordNumber, logDirectory);
      else if (module->ClassId() == kWaveformRecorderModuleClass)
        recorder = new WaveformLogRecorder(translatorName, deviceId, *module, *reg, reader,
                                           nextRecordNumber, logDirectory);
    }
  }
  if (!recorder) return nullptr;
  if (recorder->Configured()) {
    std::lock_guard<Platform::CriticalSection> hold(recorder->Lock());
    // A restore that fails midway can leave ring elements filled, so Clear empties the recorder.
    // For a data log, ReleaseRecords then drops the restored objects, which GetRecord can read
    // back from the file.
    if (!recorder->Restore()) recorder->Clear();
    recorder->ReleaseRecords();
  }
  return recorder;
}

}  // namespace XLVYR
