/*
 * Converts a program message to and from its wire form and prints it. The action bits decide which
 * fields are present, and ComputeLength, Encode and Decode test the same predicates, so a change
 * of layout must be made in all three. DUQ_Message wraps the implementation and keeps its own copy
 * of the length, which Decode and Refresh bring up to date.
 */
#include "nmm/duq_message.h"

#include <ostream>

#include "nmm/nmm_wire.h"

// Two bytes of actions, one of status in a reply and two of program id: a reply with no action
// bits takes 5, the initial mLength.
void DUQ_MessageImpl::ComputeLength() {
  uint32_t n = 2 + (IsReply() ? 1 : 0) + 2;
  if (CarriesSchedule()) n += 2;
  if (CarriesProgram()) n += TwoOrFourByteWidth(ProgramLength()) + ProgramLength();
  if (CarriesResults()) n += TwoOrFourByteWidth(ResultLength()) + ResultLength();
  mLength = n;
}

namespace {
// Count 0 (or no bytes) empties the array.
void AssignBytes(std::vector<uint8_t>& to, uint32_t count, const uint8_t* bytes) {
  if (count == 0 || bytes == nullptr)
    to.clear();
  else
    to.assign(bytes, bytes + count);
}
}  // namespace

// The bytes are kept whatever the action bits say, but they count towards the length only while
// CarriesResults holds.
void DUQ_MessageImpl::SetResults(uint32_t count, const uint8_t* bytes) {
  AssignBytes(mResults, count, bytes);
  ComputeLength();
}

void DUQ_MessageImpl::SetProgram(uint32_t count, const uint8_t* bytes) {
  AssignBytes(mProgram, count, bytes);
  ComputeLength();
}

// Drops the results along with the program; the actions, status and program id stay.
void DUQ_MessageImpl::ClearProgram() {
  mProgram.clear();
  mResults.clear();
  ComputeLength();
}

void DUQ_MessageImpl::Encode(ByteWriter& out) const {
  WriteU16BE(out, mActions);
  if (IsReply()) out.WriteByte(mStatus);
  WriteU16BE(out, mPid);
  if (CarriesSchedule()) {
    out.WriteByte(mFrequency);
    out.WriteByte(mPriority);
  }
  // Both lengths precede both bodies. A reply with echo and execute (0x14) carries the two arrays,
  // so the order matters there.
  if (CarriesProgram()) WriteTwoOrFourByteLength(out, ProgramLength());
  if (CarriesResults()) WriteTwoOrFourByteLength(out, ResultLength());
  if (CarriesProgram()) out.Write(mProgram.data(), mProgram.size());
  if (CarriesResults()) out.Write(mResults.data(), mResults.size());
}

void DUQ_MessageImpl::Decode(ByteReader& in) {
  // The actions must be read first, since the tests below depend on them.
  NMM_NEED_AT(GetU16BE(in, mActions));
  if (IsReply()) NMM_NEED_AT(GetU8(in, mStatus));
  NMM_NEED_AT(GetU16BE(in, mPid));
  if (CarriesSchedule()) {
    NMM_NEED_AT(GetU8(in, mFrequency));
    NMM_NEED_AT(GetU8(in, mPriority));
  }
  // An absent length field keeps the length held before.
  uint32_t programLength = ProgramLength();
  uint32_t resultLength = ResultLength();
  if (CarriesProgram()) NMM_NEED_AT(GetTwoOrFourByteNumber(in, programLength));
  if (CarriesResults()) NMM_NEED_AT(GetTwoOrFourByteNumber(in, resultLength));
  NMM_NEED_AT(GetBytes(in, programLength, mProgram));
  NMM_NEED_AT(GetBytes(in, resultLength, mResults));
  ComputeLength();
}

void PrintProgramStatus(std::ostream& out, uint8_t status) {
  static const char* const kNames[] = {"Good",
                                       "BadProgram",
                                       "Timeout",
                                       "InvalidPId",
                                       "SiteNotResponding",
                                       "SiteNotConnected",
                                       "DeviceDisabled",
                                       "Nack"};
  if (status < 8)
    out << kNames[status];
  else
    out << "Unknown(" << std::dec << unsigned{status} << ")";
}

void DUQ_MessageImpl::Print(std::ostream& out, bool contents) const {
  out << std::dec << "\nPID: " << mPid;
  if (CarriesSchedule())
    out << "  FREQ: " << unsigned{mFrequency} << "  PRIORITY: " << unsigned{mPriority};
  if (IsReply()) {
    out << "  STATUS: ";
    PrintProgramStatus(out, mStatus);
  }
  out << "  ACTIONS: ";
  static const char* const kWords[] = {" request|", " create",  " execute",         " destroy",
                                       " echo",     " replace", " destroy all mine"};
  for (int bit = 0; bit < 7; ++bit)
    if (mActions & (1u << bit)) out << kWords[bit];
  if (contents) {
    if (!mProgram.empty()) {
      out << "\nprog: ";
      PrintHexBytes(ProgramLength(), out, mProgram.data());
    }
    if (!mResults.empty()) {
      out << "\nres: ";
      PrintHexBytes(ResultLength(), out, mResults.data());
    }
  }
}

void DUQ_Message::Decode(ByteReader& in) {
  mImpl.Decode(in);
  mLength = mImpl.Length();
}
