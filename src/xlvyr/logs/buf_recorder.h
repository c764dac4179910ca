// The log recorder base: the records of one log register of one device in a ring, read by
// range, saved to and restored from the recorder's files by the derived classes (data, event
// and waveform logs). Every operation runs under the recorder's lock, which its caller holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/critical_section.h"
#include "tools/memblob.h"
#include "tools/utils/refptr.h"
#include "tools/zrstring.h"
#include "tools/zrxmsg.h"
#include "vyr/tree/moduleobj.h"
#include "vyr/tree/objlist.h"
#include "vyr/tree/registerobj.h"
#include "vyr/tree/translationtree.h"
#include "xlvyr/logs/log_files.h"

class DUQType;
class LogRecordType;

namespace XLVYR {

class BufRecorder : public RefBase {
 public:
  // The largest depth a log accepts (the data recorder module's limit).
  static constexpr uint32_t kMaxDepth = 2000;
  static constexpr uint32_t kEmptyNumber = 0xFFFFFFFF;
  static constexpr uint32_t kMaxRecordsPerRead = 30;
  static constexpr uint32_t kAuxValueHandle = 4097;
  static constexpr uint32_t kAuxChannelBase = 4096;  // channel c: handle 4096 - c
  static constexpr uint32_t kMaxRestoredAuxChannel = 49;

  struct LogRecord {
    bool Saved = false;
    bool Valid = false;
    bool Releasable = true;
    double Time = 0.0;
    uint32_t Number = kEmptyNumber;
    DUQType* Value = nullptr;  // event logs: the event, in the recorder's own arena
    IRefPtr<RefBase> Object;   // data and waveform logs: the record object, null when dropped
  };

  class AuxVector : public RefBase {
   public:
    explicit AuxVector(size_t capacity) { Values.reserve(capacity); }
    std::vector<uint64_t> Values;  // oldest first
  };

  // The recorder of the log register handle, restored from its files; null when the handle
  // needs none. A recorder that is not Configured is answered too (the caller drops it).
  // logDirectory is where the devices' log directories lie (GetLogDirectory in the system).
  static IRefPtr<BufRecorder> Create(const IRefPtr<TranslationTree>& tree,
                                     const ZRString& translatorName, int32_t deviceId,
                                     uint32_t logHandle, uint32_t nextRecordNumber,
                                     const ZRString& logDirectory);

  BufRecorder(const ZRString& translatorName, int32_t deviceId, const ModuleObj& module,
              const RegisterObj& logRegister, const TreeReader& tree, uint32_t nextRecordNumber,
              const ZRString& logDirectory);
  ~BufRecorder() override;

  virtual bool Append(double time, DUQType* value, uint64_t auxValue, uint32_t auxChannel);
  virtual bool Append(double time, const std::vector<DUQType*>& values, uint64_t auxValue,
                      uint32_t auxChannel);
  virtual void Save() = 0;
  virtual bool Restore() = 0;
  virtual void Clear();
  virtual LogRecordType* GetRecord(uint32_t number, MemoryBlob* blob) = 0;
  virtual void ReleaseRecords() = 0;
  virtual ZRString GetDirectory() const;

  // The records of the range argument (a RangeType), in its arena: at most 30, ascending; an
  // ExceptionType 3 "Wrong Data Type" or 5 "Not Available" in place of an empty answer.
  DUQType* GetLogs(DUQType* argument);
  DUQType* GetLogPosition(DUQType* argument) const;

  // The depth from the module's first setup register (0 for a null module). Raises ZRXmsg for
  // a missing or mistyped register and for a depth above kMaxDepth.
  static uint32_t ReadSetupRegisters(const ModuleObj* module, const TreeReader& tree,
                                     const VYRObj** depthRegister = nullptr);
  ZRString GetDataFileName() const;

  Platform::CriticalSection& Lock() const { return mLock; }
  LogKey Key() const { return mKey; }
  const ZRString& TranslatorName() const { return mTranslatorName; }
  int32_t DeviceId() const { return mDeviceId; }
  uint32_t LogHandle() const { return mLogHandle; }
  uint32_t ModuleHandle() const { return mModuleHandle; }
  bool Configured() const { return mConfigured; }
  uint32_t Depth() const { return mDepth; }
  uint32_t NextRecordNumber() const { return mNextRecordNumber; }
  const std::vector<uint32_t>& Channels() const { return mChannels; }
  uint32_t ValueCount() const { return mValueCount; }
  uint64_t AuxValue() const { return mAuxValue; }
  bool FullRewrite() const { return mFullRewrite; }
  bool RecordsDirty() const { return mRecordsDirty; }
  const std::vector<LogRecord>& Ring() const { return mRing; }
  const std::map<uint32_t, IRefPtr<AuxVector>>& AuxChannels() const { return mAuxChannels; }
  const ObjList& PrivateTree() const { return *mTree; }
  ZRString RecorderId() const;

  // Set by the log buffer once the recorder was saved and dropped: a user that reached it
  // before must find the recorder anew.
  bool Retired() const { return mRetired; }
  void SetRetired() { mRetired = true; }

  // The log buffer's save request: set when the recorder's key was queued for the save thread,
  // cleared when a pass takes the key up, so that a change meanwhile needs no request of its
  // own. MarkSaveRequested is true when the request is new.
  bool MarkSaveRequested() { return !mSaveRequested.exchange(true, std::memory_order_acq_rel); }
  void ClearSaveRequested() { mSaveRequested.store(false, std::memory_order_release); }
  // Where the log buffer's position table keeps this log's next number (null: none yet).
  std::atomic<uint32_t>* PositionSlot() const { return mPositionSlot; }
  void SetPositionSlot(std::atomic<uint32_t>* slot) { mPositionSlot = slot; }

 protected:
  void AppendAuxValue(uint64_t value, uint32_t channel);
  // Puts a new data or waveform record object under the next record number, with its time and
  // its auxiliary value (none when value or channel is 0).
  void StoreRecord(double time, RefBase* object, uint64_t auxValue, uint32_t auxChannel);
  // Whether one more auxiliary channel still gives files that the reader accepts.
  virtual bool AcceptsNewAuxChannel() const { return true; }
  bool HasAuxValue(uint64_t value, uint32_t channel) const;
  void WriteAuxRegisters(MemoryBlob* blob);
  void ClearAuxRegisterValues();
  void RestoreAuxFromTree(const TreeReader& tree);
  // A ring of Depth empty elements.
  void ResetRing();
  // Decision of every restore: numbers are never handed out twice.
  void RaiseNextRecordNumber(uint32_t restoredNumber) {
    if (restoredNumber >= mNextRecordNumber) mNextRecordNumber = restoredNumber + 1;
  }
  LogRecord& Element(uint32_t number) { return mRing[number % mDepth]; }
  // The register of an auxiliary channel (0: the AuxValue register) in the private tree,
  // created on first need.
  RegisterObj* AuxRegister(uint32_t channel);
  // The private tree with the log register's value replaced by text (null: none), for saving.
  std::unique_ptr<ObjList> TreeForSaving(const ZRString* logValueText) const;
  // Restore checks shared by the XML caches: the cached tree's log register, its module with
  // the same inputs, and the same depth. Null when the cache does not fit.
  const RegisterObj* CheckCachedTree(const TreeReader& cached, bool requireSameInputCount) const;

  mutable Platform::CriticalSection mLock;
  LogKey mKey;
  ZRString mTranslatorName;
  int32_t mDeviceId;
  uint32_t mLogHandle;
  uint32_t mModuleHandle;
  std::unique_ptr<ObjList> mTree;
  std::vector<uint32_t> mChannels;
  uint32_t mValueCount = 0;
  bool mConfigured = false;
  bool mFullRewrite = false;
  bool mRecordsDirty = false;
  bool mAuxDirty = false;
  uint32_t mDepth = 0;
  uint32_t mNextRecordNumber;
  std::vector<LogRecord> mRing;
  uint64_t mAuxValue = 0;
  std::map<uint32_t, IRefPtr<AuxVector>> mAuxChannels;
  ZRString mLogDirectory;
  // The recorder's file could not be restored (other than missing): kept aside before the
  // next save replaces it.
  bool mKeepAsideOnSave = false;
  bool mRetired = false;
  std::atomic<bool> mSaveRequested{false};
  std::atomic<uint32_t>* mPositionSlot = nullptr;
};

// Hexadecimal texts of the auxiliary values: 16 lower-case digits per value, concatenated.
ZRString AuxValuesToHex(const std::vector<uint64_t>& values);
std::vector<uint64_t> AuxValuesFromHex(std::string_view text, size_t limit);

}  // namespace XLVYR
