// The data log recorder: one record of values per append, kept in a binary file in which every
// record has a fixed slot, so that an ordinary save writes only the records that changed.
//
// File (integers big-endian, doubles as their raw little-endian bytes, CRC-16/MODBUS high byte
// first); nch channels, nv values per record, depth D, A auxiliary channels:
//   header, H = 46 + 4 * nch bytes: magic AA FF 55 AA, version 2, H, module handle, log handle,
//     D, AuxValue high and low word, A, nch, nv, the nch channel handles, CRC;
//   D slots of S = 9 * nv + 14 bytes, record n in slot n mod D: number, time, nv values of
//     {kind byte, double}, CRC;
//   A auxiliary blocks of 8 * (D + 1) bytes: channel, count c, c values (high then low word),
//     zero bytes up to D values;
//   trailer AA 55 FF AA (written by a whole-file write only; never read).
// A whole-file write goes through a temporary file and a rename; an ordinary save rewrites the
// changed slots in place and flushes them before they count as saved. A torn slot fails its CRC
// and is skipped on restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xlvyr/logs/buf_recorder.h"

namespace XLVYR {

struct DataValue {
  uint8_t kind = 0;  // 0 no value, 1 not available, 2 numeric, 3 boolean
  double value = 0.0;
};

class DataRecord : public RefBase {
 public:
  explicit DataRecord(size_t count) : Values(count) {}
  std::vector<DataValue> Values;  // in channel order
};

class DataLogRecorder : public BufRecorder {
 public:
  static constexpr uint8_t kMagic[4] = {0xAA, 0xFF, 0x55, 0xAA};
  static constexpr uint8_t kTrailer[4] = {0xAA, 0x55, 0xFF, 0xAA};
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kMinFileSize = 54;
  static constexpr uint32_t kMaxFileSize = 1816000;

  DataLogRecorder(const ZRString& translatorName, int32_t deviceId, const ModuleObj& module,
                  const RegisterObj& logRegister, const TreeReader& tree, uint32_t nextRecordNumber,
                  const ZRString& logDirectory);

  using BufRecorder::Append;
  bool Append(double time, const std::vector<DUQType*>& values, uint64_t auxValue,
              uint32_t auxChannel) override;
  void Save() override;
  bool Restore() override;
  // The restore from a file image already read (the checks and messages of Restore).
  bool RestoreFromImage(const std::string& file);
  LogRecordType* GetRecord(uint32_t number, MemoryBlob* blob) override;
  void ReleaseRecords() override;

  const ZRString& FileName() const { return mFileName; }
  // Why the last restore did not restore the file (empty when it did, or found no file).
  const ZRString& RestoreMessage() const { return mRestoreMessage; }
  uint32_t HeaderSize() const { return 46 + 4 * static_cast<uint32_t>(mChannels.size()); }
  uint32_t SlotSize() const { return 9 * mValueCount + 14; }
  // The size of a whole file of this configuration with auxChannels auxiliary channels.
  uint64_t FileSize(uint64_t auxChannels) const;

  // The file image parts (public for the tests of the layout).
  std::string SaveHeaderData() const;
  std::string SlotBytes(uint32_t number, double time, const DataRecord& record) const;

 private:
  bool AcceptsNewAuxChannel() const override {
    return FileSize(mAuxChannels.size() + 1) <= kMaxFileSize;
  }
  void SaveWholeFile();
  void SaveChangedSlots(int fd);
  std::string AuxChannelData() const;
  bool RestoreHeaderData(const std::string& file, ZRString& message);
  bool RestoreRecordData(const std::string& file, ZRString& message);
  bool RestoreAuxChannelData(const std::string& file, ZRString& message);
  // The record of slot bytes when its CRC holds; null otherwise.
  IRefPtr<DataRecord> ParseSlot(const uint8_t* slot, uint32_t& number, double& time) const;
  // Reads the record numbered n back from the file; null when the slot no longer holds it.
  IRefPtr<DataRecord> ReloadRecord(uint32_t number) const;

  ZRString mFileName;
  ZRString mRestoreMessage;
};

}  // namespace XLVYR
