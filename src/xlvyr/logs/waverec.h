// The waveform log recorder: one waveform per record, one record file per ring element in a
// folder of its own, beside a metadata document of the private tree.
//
// Record file "<id>.%04d.dat" (integers big-endian, doubles raw little-endian, floats as their
// bit pattern big-endian): magic 66 20 3D F3, version 1, length 48 + 2n (the bytes before the
// CRC), record number, time, fourth number (double), first, second, third number (floats), n,
// n samples (signed 16-bit), CRC-16/MODBUS high byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xlvyr/logs/buf_recorder.h"

namespace XLVYR {

class WaveformRecord : public RefBase {
 public:
  std::vector<int16_t> Samples;
  float First = 0.0f;
  float Second = 0.0f;
  float Third = 0.0f;
  double Fourth = 0.0;
};

class WaveformLogRecorder : public BufRecorder {
 public:
  static constexpr uint32_t kMagic = 0x66203DF3;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kMinFileSize = 56;
  static constexpr uint32_t kMaxFileSize = 1500000;
  // The most samples whose file the reader still accepts.
  static constexpr uint32_t kMaxSamples = (kMaxFileSize - 50) / 2;

  WaveformLogRecorder(const ZRString& translatorName, int32_t deviceId, const ModuleObj& module,
                      const RegisterObj& logRegister, const TreeReader& tree,
                      uint32_t nextRecordNumber, const ZRString& logDirectory);

  using BufRecorder::Append;
  bool Append(double time, DUQType* value, uint64_t auxValue, uint32_t auxChannel) override;
  void Save() override;
  bool Restore() override;
  LogRecordType* GetRecord(uint32_t number, MemoryBlob* blob) override;
  void ReleaseRecords() override;
  ZRString GetDirectory() const override;

  const ZRString& MetaDataFileName() const { return mFileNameMetaData; }
  ZRString RecordFileName(uint32_t element) const;

  // The record file image, and its reading: the record when every check holds.
  static std::string RecordFileImage(uint32_t number, double time, const WaveformRecord& r);
  static IRefPtr<WaveformRecord> ParseRecordFile(const std::string& file, uint32_t& number,
                                                 double& time);

 private:
  void SaveMetaData();
  void SaveIndividualRecord(uint32_t element);
  // Reads the file of ring element i into the ring; false when it is skipped.
  bool RestoreRecordFile(uint32_t element, std::optional<uint32_t> expectedNumber);

  ZRString mFileNameMetaData;
  bool mMetaDataKeepAside = false;
};

}  // namespace XLVYR
