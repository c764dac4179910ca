// The event log recorder: events of a device's event log register, cached as an XML document
// of the recorder's private tree whose log register holds the whole log as the text of one
// typed value (a log record array, oldest first, numbers with 16 significant digits).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "xlvyr/logs/buf_recorder.h"

namespace XLVYR {

class EventLogRecorder : public BufRecorder {
 public:
  static constexpr uint64_t kArenaSize = 4096;
  // New events go to a new arena after every record numbered 15 modulo 16; an arena is released
  // when the last of its events has left the ring, so overwritten events free their space
  // without the live ones being copied.
  static constexpr uint32_t kArenaRenewal = 16;

  EventLogRecorder(const ZRString& translatorName, int32_t deviceId, const ModuleObj& module,
                   const RegisterObj& logRegister, const TreeReader& tree,
                   uint32_t nextRecordNumber, const ZRString& logDirectory);

  using BufRecorder::Append;
  // False for a duplicate: an equal event at the same time is already in the ring.
  bool Append(double time, DUQType* value, uint64_t auxValue, uint32_t auxChannel) override;
  void Save() override;
  bool Restore() override;
  void Clear() override;
  LogRecordType* GetRecord(uint32_t number, MemoryBlob* blob) override;
  void ReleaseRecords() override {}

  bool CollectGeneralRecords(const RegisterObj& logRegister);
  // The records of a parsed cache value; false when it is no log record array.
  bool CollectRecords(const DUQType* value);
  const ZRString& FileName() const { return mFileName; }
  // The cache's text of the ring: a log record array, oldest first.
  ZRString RecordsText(MemoryBlob* scratch) const;

 private:
  // Puts a copy of the event into ring element i (its Value), in the current arena.
  void StoreEvent(uint32_t i, const DUQType& value, double time);
  // Forgets the events of the ring (after the ring was emptied).
  void ForgetEvents();

  ZRString mFileName;
  std::shared_ptr<RegisteredMemoryBlob> mValueArena;  // where new events go
  // Per ring element: the arena that holds its event, kept alive by the elements in it.
  std::vector<std::shared_ptr<RegisteredMemoryBlob>> mArenaOf;
  // A cheap hash of a time: equal times (0.0 and -0.0 too) give equal bit patterns here.
  struct TimeHash {
    size_t operator()(double time) const noexcept {
      uint64_t bits = 0;
      if (time != 0.0) std::memcpy(&bits, &time, sizeof bits);
      return static_cast<size_t>((bits ^ bits >> 32) * 0x9E3779B97F4A7C15ull >> 16);
    }
  };
  // The elements with an event, by time: the duplicate test looks at those of one time only.
  std::unordered_multimap<double, uint32_t, TimeHash> mByTime;
};

}  // namespace XLVYR
