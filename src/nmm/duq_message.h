// The program message: in a request the encoded program with the action bits that say what to
// do with it, in a reply a status, the same program id and the encoded results. Which fields are
// on the wire depends on the action bits (see DUQ_MessageImpl::Encode).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "tools/bytestream.h"

class DUQ_MessageImpl {
 public:
  static constexpr uint16_t kRequest = 0x01;
  static constexpr uint16_t kCreate = 0x02;
  static constexpr uint16_t kExecute = 0x04;
  static constexpr uint16_t kDestroy = 0x08;
  static constexpr uint16_t kEcho = 0x10;
  static constexpr uint16_t kReplace = 0x20;
  static constexpr uint16_t kDestroyAllMine = 0x40;

  DUQ_MessageImpl() = default;
  DUQ_MessageImpl(const DUQ_MessageImpl&) = default;
  DUQ_MessageImpl& operator=(const DUQ_MessageImpl&) = default;
  virtual ~DUQ_MessageImpl() = default;

  virtual void Decode(ByteReader& in);
  virtual void Encode(ByteWriter& out) const;
  virtual void Print(std::ostream& out, bool contents) const;

  void ComputeLength();
  // Count 0 empties the results.
  void SetResults(uint32_t count, const uint8_t* bytes);
  void SetProgram(uint32_t count, const uint8_t* bytes);
  void ClearProgram();

  uint32_t Length() const { return mLength; }
  uint16_t Actions() const { return mActions; }
  uint8_t Status() const { return mStatus; }
  uint16_t Pid() const { return mPid; }
  uint8_t Frequency() const { return mFrequency; }
  uint8_t Priority() const { return mPriority; }
  uint32_t ProgramLength() const { return static_cast<uint32_t>(mProgram.size()); }
  uint32_t ResultLength() const { return static_cast<uint32_t>(mResults.size()); }
  const uint8_t* Program() const { return mProgram.empty() ? nullptr : mProgram.data(); }
  const uint8_t* Results() const { return mResults.empty() ? nullptr : mResults.data(); }

  void SetActions(uint16_t a) { mActions = a, ComputeLength(); }
  void SetStatus(uint8_t s) { mStatus = s, ComputeLength(); }
  void SetPid(uint16_t p) { mPid = p; }
  void SetFrequency(uint8_t f) { mFrequency = f; }
  void SetPriority(uint8_t p) { mPriority = p; }

  bool IsReply() const { return (mActions & kRequest) == 0; }
  bool CarriesProgram() const { return (mActions & (kRequest | kEcho)) != 0; }
  bool CarriesSchedule() const { return (mActions & (kCreate | kReplace)) != 0; }
  bool CarriesResults() const { return IsReply() && (mActions & kExecute) != 0; }

 private:
  uint32_t mLength = 5;
  uint16_t mActions = 0;
  uint8_t mStatus = 0;
  uint16_t mPid = 0;
  uint8_t mFrequency = 0;
  uint8_t mPriority = 0;
  std::vector<uint8_t> mProgram;
  std::vector<uint8_t> mResults;
};

class DUQ_Message {
 public:
  DUQ_Message() = default;
  DUQ_Message(const DUQ_Message&) = default;
  virtual ~DUQ_Message() = default;

  virtual void Decode(ByteReader& in);
  virtual void Encode(ByteWriter& out) const { mImpl.Encode(out); }
  virtual void Print(std::ostream& out, bool contents) const { mImpl.Print(out, contents); }

  DUQ_MessageImpl& Impl() { return mImpl; }
  const DUQ_MessageImpl& Impl() const { return mImpl; }
  uint32_t Length() const { return mLength; }
  // Refreshes the cached length after a change made through Impl().
  void Refresh() {
    mImpl.ComputeLength();
    mLength = mImpl.Length();
  }

 private:
  DUQ_MessageImpl mImpl;
  uint32_t mLength = 5;
};

// The name of a reply status ("Good" ... "Nack"), or "Unknown(n)".
void PrintProgramStatus(std::ostream& out, uint8_t status);
