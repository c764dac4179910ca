// The event log recorder: events of a device's event log register, cached as an XML document
// of the recorder's private tree whose log register holds the whole log as the text of one
// typed value (a log record array, oldest first, numbers with 16 significant digits).
#pragma once

#include <cstdint>
#include <memory>

#include "xlvyr/logs/buf_recorder.h"

namespace XLVYR {

class EventLogRecorder : public BufRecorder {
 public:
  static constexpr uint64_t kArenaSize = 4096;
  // The arena of the events is renewed after every record numbered 15 modulo 16.
  static constexpr uint32_t kArenaRenewal = 16;

  EventLogRecorder(const ZRString& translatorName, int32_t deviceId, const ModuleObj& module,
                   const RegisterObj& logRegister, const TreeReader& tree,
                   uint32_t nextRecordNumber, const ZRString& logDirectory);

  using BufRecorder::Append;
  // False for a duplicate: an equal event at the same time is already in the ring.
  bool Append(double time, DUQType* value, uint64_t auxValue, uint32_t auxChannel) override;
  void Save() override;
  bool Restore() override;
  LogRecordType* GetRecord(uint32_t number, MemoryBlob* blob) override;
  void ReleaseRecords() override {}

  bool CollectGeneralRecords(const RegisterObj& logRegister);
  // The records of a parsed cache value; false when it is no log record array.
  bool CollectRecords(const DUQType* value);
  const ZRString& FileName() const { return mFileName; }
  // The cache's text of the ring: a log record array, oldest first.
  ZRString RecordsText(MemoryBlob* scratch) const;

 private:
  void RenewArena();

  ZRString mFileName;
  std::unique_ptr<RegisteredMemoryBlob> mValueArena;
};

}  // namespace XLVYR
